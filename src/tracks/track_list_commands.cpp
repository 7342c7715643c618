/*
 * Turns a chosen folder, text list or ZIP archive into the track records the page shows. The
 * folder path collects the audio files, parses each name, lays tag values over it and looks up
 * clips cut earlier. The list path picks a reader by extension and works from names alone, so no
 * tags or clips are involved. The two dialog commands only obtain a path and hand it to these
 * functions.
 */
#include "tracks/track_list_commands.h"

#include <fmt/format.h>

#include "dialogs/dialog_commands.h"
#include "base/text_util.h"
#include "tracks/audio_files.h"
#include "tracks/clip_mark.h"
#include "tracks/path_text.h"
#include "tracks/text_track_list.h"
#include "tracks/track_name.h"
#include "tracks/track_tags.h"
#include "tracks/zip_track_list.h"
#include "base/utf8.h"

namespace korval::tracks {
namespace {

namespace fs = std::filesystem;

// A file name may hold bytes that are no UTF-8, which JSON text cannot carry, so the path sent can
// differ from the one on disk.
std::string path_text(const fs::path& p) { return to_valid_utf8(p.string()); }

// Tags are applied after the name is parsed, so a non-blank tag wins. A name that is not UTF-8 is
// parsed as empty; its tags can still fill the fields.
TrackMeta track_of_file(const fs::path& file) {
  const std::string name = file.filename().string();
  TrackMeta track = parse_track_name(is_valid_utf8(name) ? name : std::string{});
  if (auto tag = read_tag_values(file)) apply_tag_values(*tag, track);
  return track;
}

// Keys are positions in `sources` written as text: a clip found only for the third file gives
// {"2": path}. Files without a clip have no key.
OJson existing_clips(const fs::path& folder, const std::vector<std::string>& sources) {
  OJson clips = OJson::object();
  const fs::path preview_folder = folder / kPreviewFolderName;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable preview folder an empty object instead
  // of an exception.
  if (!fs::is_directory(preview_folder, ec)) return clips;
  // Only clips the program wrote for that very source: a file of the same
  // name may be the user's own song, or the clip of another source.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (auto clip = find_own_clip(preview_folder, sources[i], clip_mark(folder, sources[i])))
      clips[std::to_string(i)] = path_text(*clip);
  }
  return clips;
}

}  // namespace

CommandResult track_folder_result(const fs::path& folder) {
  const auto collected = collect_audio_files(folder);
  if (!collected) return CommandResult::fail(collected.error());
  const std::vector<std::string>& files = *collected;
  if (files.empty()) return CommandResult::fail("文件夹内未找到音频文件");
  std::vector<TrackMeta> tracks;
  tracks.reserve(files.size());
  OJson sources = OJson::array();
  // Tracks and source paths are filled in the order of `files`, which also numbers the preview
  // keys; filtering or sorting one alone would pair tracks with the wrong files.
  for (const auto& f : files) {
    tracks.push_back(track_of_file(f));
    sources.push_back(path_text(f));
  }
  OJson result = OJson::object();
  result["folder_path"] = path_text(folder);
  result["tracks"] = serialize_track_list(tracks);
  result["preview_paths"] = existing_clips(folder, files);
  result["source_paths"] = std::move(sources);
  return CommandResult::ok(std::move(result));
}

CommandResult tracks_from_list_file(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string ext =
      is_valid_utf8(name) ? ascii_lower(name_extension(name).value_or("")) : std::string{};
  // Starts as the failure and is overwritten only by a supported extension, so "a.rar" falls
  // through to the message naming ".rar".
  Result<std::vector<std::string>> names = Err(fmt::format("暂不支持 .{} 格式，请选择 zip 或 txt 文件", ext));
  if (ext == "txt") {
    names = read_text_list_names(file);
  } else if (ext == "zip") {
    names = read_zip_names(file);
    if (names && names->empty()) return CommandResult::fail("压缩包内未找到音频文件");
  }
  if (!names) return CommandResult::fail(names.error());
  return CommandResult::ok_written(track_list_text(tracks_from_names(std::move(*names))));
}

CommandResult parse_tracks_from_folder(const CommandContext& ctx) {
  auto chosen = dialogs::show_dialog(ctx, dialogs::folder_dialog("选择包含音频文件的文件夹"));
  if (chosen.empty()) return CommandResult::fail("未选择文件夹");
  return track_folder_result(chosen.front());
}

CommandResult parse_tracks_from_archive(const CommandContext& ctx) {
  const dialogs::DialogSpec spec{dialogs::DialogMode::SingleFile,
                                 "选择压缩包或文本文件",
                                 "压缩包/文本",
                                 {"zip", "rar", "7z", "tar", "gz", "tgz", "txt"},
                                 {}};
  auto chosen = dialogs::show_dialog(ctx, spec);
  if (chosen.empty()) return CommandResult::fail("未选择文件");
  return tracks_from_list_file(chosen.front());
}

}  // namespace korval::tracks
