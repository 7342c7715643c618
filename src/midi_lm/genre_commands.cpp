/*
 * Carries out the genre corpus commands and binds them to their names. The functions above the
 * bindings do the work and return a Result; each binding unpacks the arguments, calls one of them
 * or a dialog, and turns the outcome into a JSON answer or a failure text. Writing and importing
 * first make sure the genre's folders exist, while listing only looks. Paths pass through
 * path_text on their way out, so the answers hold valid UTF-8 even where a file name does not.
 */
#include "midi_lm/genre_commands.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text_util.h"
#include "base/utf8.h"
#include "dialogs/dialog_commands.h"
#include "platform/atomic_file.h"
#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "midi_lm/genre_name.h"

namespace fs = std::filesystem;

namespace korval::midi_lm {
namespace {

OJson records_json(const std::vector<GenreMidiRecord>& records) {
  OJson out = OJson::array();
  for (const auto& r : records) out.push_back(genre_record_json(r));
  return out;
}

OJson paths_json(const std::vector<std::string>& paths) {
  OJson out = OJson::array();
  for (const auto& p : paths) out.push_back(path_text(p));
  return out;
}

// Goes by the name alone, in any letter case; the content is not looked at.
bool is_midi_name(const std::string& name) {
  return ends_with_ascii_ci(name, ".mid") || ends_with_ascii_ci(name, ".midi");
}

// Copies through a temporary beside the target, created exclusively under a
// name of its own (two imports of one file never write into one temporary),
// so a corpus file is never left half written.
Status copy_into(const fs::path& from, const fs::path& to) {
  platform::FileReader in;
  if (auto opened = in.open(from); !opened) return opened;
  auto out = platform::FileReplacement::open(to);
  if (!out) return out.err();
  std::string buf(64 * 1024, '\0');
  // Reads on until a read gives 0 bytes, advancing by what was really read, so short reads are
  // fine. With full reads a file of 150000 bytes comes as 65536, 65536 and 18928, then 0.
  for (std::uint64_t offset = 0;;) {
    auto got = in.read_at(offset, buf.data(), buf.size());
    if (!got) return got.err();
    if (*got == 0) break;
    if (auto written = out->append(std::string_view(buf.data(), *got)); !written) return written;
    offset += *got;
  }
  // Reached only once the whole source has been appended; an error above returns without
  // committing.
  return out->commit();
}

}  // namespace

Result<std::vector<GenreMidiRecord>> list_genres(const CommandContext& ctx) {
  auto root = genre_midi_root(ctx);
  if (!root) return root.err();
  std::vector<GenreMidiRecord> records;
  // Before the first genre is made there is no root folder, which is an empty list and not an
  // error.
  if (!platform::is_folder(root->string())) return records;
  auto entries = platform::list_folder(root->string());
  if (!entries) return entries.err();
  for (const auto& entry : *entries) {
    if (entry.kind != platform::EntryKind::Folder) continue;
    // A folder whose name the rule would change ("a.b") is no genre the
    // program made: every command reaches "ab" instead. It is left out, and
    // listing never makes a folder.
    auto name = check_genre_name(to_valid_utf8(entry.name));
    // A folder name with invalid UTF-8 drops out here too, as its repaired text no longer equals
    // the raw name.
    if (!name || *name != entry.name) continue;
    auto folders = genre_folders(ctx, *name);
    if (!folders) continue;
    records.push_back(read_genre_record(*folders));
  }
  // Sorted by the bytes of the name, so the answer does not depend on the order the folder is read
  // in.
  std::sort(records.begin(), records.end(), [](const GenreMidiRecord& a, const GenreMidiRecord& b) {
    return a.folders.genre < b.folders.genre;
  });
  return records;
}

// "AC/DC: Live" becomes "AC_DC_ Live.mid", and "Song.MID" stays as it is. Outer white space is
// trimmed only where the ending is added. "a.midi" does not end in ".mid", so it becomes
// "a.midi.mid".
std::string song_midi_file_name(const std::string& song_stem) {
  std::string name = song_stem;
  for (char& c : name) {
    if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
        c == '|')
      c = '_';
  }
  if (ends_with_ascii_ci(name, ".mid")) return name;
  return std::string(trim_unicode_whitespace(name)) + ".mid";
}

Result<std::string> write_song_midi(const CommandContext& ctx, const std::string& genre,
                                    const std::string& song_stem, const Bytes& data) {
  auto folders = ensure_genre_dirs(ctx, genre);
  if (!folders) return folders.err();
  const std::string name = song_midi_file_name(song_stem);
  // The slashes in the name have been replaced by now, so the file lands directly in the corpus
  // folder and not in some folder below or above it.
  const fs::path file = folders->midi / name;
  if (auto written = platform::write_file_atomically(file, data.data(), data.size()); !written)
    return Err(fmt::format("写入 MIDI 失败：{}", written.error()));
  return path_text(file);
}

// Copies the files one after another and stops at the first failed copy; those copied before it
// stay in the corpus. The record is read afresh at the end, so its count includes the new files.
Result<GenreMidiRecord> import_midi(const CommandContext& ctx, const std::string& genre,
                                    const std::vector<std::string>& files) {
  auto folders = ensure_genre_dirs(ctx, genre);
  if (!folders) return folders.err();
  for (const auto& file : files) {
    const fs::path source(file);
    // Paths that are no file or have another ending are skipped without an error, so a mixed
    // selection still imports its MIDI files. This includes the zip and flp files the picker
    // offers.
    if (!platform::is_file(file) || !is_midi_name(source.filename().string())) continue;
    if (source.filename().empty()) return Err("无效 MIDI 文件名");
    if (auto copied = copy_into(source, folders->midi / source.filename()); !copied) return copied.err();
  }
  return read_genre_record(*folders);
}

// Searches the sub-folders too and returns the paths sorted. The extensions are lower case without
// a dot, as the comparison needs them.
Result<std::vector<std::string>> list_songs(const std::string& dir) {
  if (!platform::is_folder(dir)) return Err("不是有效文件夹");
  return files_with_extensions(dir, {"mp3", "wav", "aac", "m4a", "ogg", "wma", "aif", "flac", "aiff"});
}

void bind_genre_commands(CommandBindings& b) {
  b.bind("midi_lm_list_genres", [](const CommandContext& ctx, const Args&) {
    auto records = list_genres(ctx);
    if (!records) return CommandResult::fail(records.error());
    return CommandResult::ok(records_json(*records));
  });
  // Although it reads, this command creates the genre's folders if they are missing, because
  // read_genre_status does.
  b.bind("midi_lm_corpus", [](const CommandContext& ctx, const Args& a) {
    auto record = read_genre_status(ctx, a.str("genre"));
    if (!record) return CommandResult::fail(record.error());
    return CommandResult::ok(genre_record_json(*record));
  });
  b.bind("midi_lm_write_song_midi", [](const CommandContext& ctx, const Args& a) {
    auto path = write_song_midi(ctx, a.str("genre"), a.str("songStem"), a.bytes("data"));
    if (!path) return CommandResult::fail(path.error());
    return CommandResult::ok(*path);
  });
  b.bind("midi_lm_import_midi", [](const CommandContext& ctx, const Args& a) {
    auto record = import_midi(ctx, a.str("genre"), a.strings("files"));
    if (!record) return CommandResult::fail(record.error());
    return CommandResult::ok(genre_record_json(*record));
  });
  b.bind("midi_lm_pick_midi_files", [](const CommandContext& ctx, const Args&) {
    const dialogs::DialogSpec spec{dialogs::DialogMode::SeveralFiles,
                                   "导入 FL 工程 zip / FLP / MIDI",
                                   "工程与 MIDI",
                                   {"zip", "flp", "mid", "midi"},
                                   {}};
    return CommandResult::ok(paths_json(dialogs::show_dialog(ctx, spec)));
  });
  b.bind("midi_lm_pick_songs_folder", [](const CommandContext& ctx, const Args&) {
    auto chosen = dialogs::show_dialog(ctx, dialogs::folder_dialog("选择一流派歌曲文件夹（整夹音频）"));
    // No choice answers null here, whereas the file picker above answers an empty array.
    if (chosen.empty()) return CommandResult::ok(nullptr);
    return CommandResult::ok(path_text(chosen.front()));
  });
  b.bind("midi_lm_list_songs", [](const CommandContext&, const Args& a) {
    auto songs = list_songs(a.str("dir"));
    if (!songs) return CommandResult::fail(songs.error());
    return CommandResult::ok(paths_json(*songs));
  });
}

}  // namespace korval::midi_lm
