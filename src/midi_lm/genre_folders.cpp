/*
 * Maps a genre name to its folders on disk and reads what they hold. Names go through
 * check_genre_name before they become part of a path, and the root must be absolute. genre_folders
 * only works out paths, ensure_genre_dirs also creates them, and read_genre_status goes on to read
 * the record, so a caller that must not create anything uses genre_folders with read_genre_record.
 */
#include "midi_lm/genre_folders.h"

#include <algorithm>
#include <system_error>

#include "base/text_util.h"
#include "base/utf8.h"
#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/folder_walk.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "midi_lm/genre_name.h"

namespace fs = std::filesystem;

namespace korval::midi_lm {
namespace {

// Expects `extensions` in lower case without the dot: "Song.MID" is compared as "mid". A name
// whose only dot comes first, such as ".mid", is a hidden file without an extension.
bool has_extension(const std::string& name, const std::vector<std::string>& extensions) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// Every matching file at any depth: the walk keeps a few folders open and
// no call per level, so a deep corpus is read whole rather than cut off at
// some depth without a word. Links to folders are never entered, so no link
// loop can keep it going.
void walk(const fs::path& dir, const std::vector<std::string>& extensions, std::vector<std::string>& out) {
  auto walk = platform::FolderWalk::open(dir.string());
  // A folder that cannot be opened adds nothing, so callers see an empty list and no error.
  if (!walk) return;
  const std::string base = dir.string();
  while (const auto e = walk->next()) {
    if (e->kind == platform::EntryKind::Folder || !has_extension(std::string(e->name), extensions)) continue;
    std::string path = base;
    if (path.empty() || path.back() != '/') path += '/';
    path += e->relpath;
    // A link to a regular file counts as that file.
    if (e->kind == platform::EntryKind::File || platform::is_file(path)) out.push_back(std::move(path));
  }
}

Status make_folder_with_parents(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return platform::os_failure(ec);
  // Checks the result itself, so that something other than a folder at this path is reported here
  // and not by a later write into it.
  if (!fs::is_directory(dir, ec)) return Err(platform::os_error_text(ENOTDIR));
  return {};
}

// Gives null for a file that is missing, too large, unreadable or not JSON, so damaged metadata
// does not keep the genre from being read.
Json read_meta(const fs::path& file) {
  if (!platform::is_file(file.string())) return nullptr;
  // meta.json is a few hundred bytes; anything huge is not ours.
  auto text = platform::read_whole_file(file, 16ull * 1024 * 1024);
  if (!text) return nullptr;
  Json meta = parse_outside_json(*text);
  if (meta.is_discarded()) return nullptr;
  return meta;
}

}  // namespace

std::string path_text(const fs::path& p) { return to_valid_utf8(p.string()); }

Result<fs::path> genre_midi_root(const CommandContext& ctx) {
  const fs::path data = ctx.settings.data_dir.empty() ? platform::data_home() : ctx.settings.data_dir;
  // A relative root would move with the working folder, and the corpus would seem to vanish when
  // the program is started elsewhere.
  if (data.empty() || !data.is_absolute()) return Err("无法定位本机数据目录");
  return data / "korval-studio" / "genre-midi";
}

// The genre in the result is the checked name, which can differ from the argument ("a.b" becomes
// "ab"), so callers should go on with that one.
Result<GenreFolders> genre_folders(const CommandContext& ctx, const std::string& genre) {
  auto name = check_genre_name(genre);
  if (!name) return name.err();
  auto root = genre_midi_root(ctx);
  if (!root) return root.err();
  const fs::path folder = *root / *name;
  return GenreFolders{*name, folder, folder / "midi", folder / "model", folder / "out"};
}

Result<GenreFolders> ensure_genre_dirs(const CommandContext& ctx, const std::string& genre) {
  auto folders = genre_folders(ctx, genre);
  if (!folders) return folders;
  // Existing folders are left as they are, so this can run before each command. The genre's root
  // comes into being as their parent.
  for (const fs::path& dir : {folders->midi, folders->model, folders->out}) {
    if (auto made = make_folder_with_parents(dir); !made) return made.err();
  }
  return folders;
}

std::vector<std::string> files_with_extensions(const fs::path& dir,
                                               const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  walk(dir, extensions, out);
  // The walk promises no order of its own; sorting makes the list the same from one call to the
  // next.
  std::sort(out.begin(), out.end());
  return out;
}

GenreMidiRecord read_genre_record(const GenreFolders& folders) {
  GenreMidiRecord record;
  record.folders = folders;
  record.midi_files = files_with_extensions(folders.midi, {"mid", "midi"});
  // The model counts only as a file of this name, so a folder called model.pt does not pass for a
  // trained genre.
  record.has_model = platform::entry_kind((folders.model / "model.pt").string()) == platform::EntryKind::File;
  record.meta = read_meta(folders.model / "meta.json");
  return record;
}

Result<GenreMidiRecord> read_genre_status(const CommandContext& ctx, const std::string& genre) {
  auto folders = ensure_genre_dirs(ctx, genre);
  if (!folders) return folders.err();
  return read_genre_record(*folders);
}

OJson genre_record_json(const GenreMidiRecord& record) {
  OJson j = OJson::object();
  j["genre"] = record.folders.genre;
  j["root"] = path_text(record.folders.root);
  j["midiDir"] = path_text(record.folders.midi);
  j["modelDir"] = path_text(record.folders.model);
  j["midiCount"] = record.midi_files.size();
  OJson files = OJson::array();
  // The record keeps the raw paths for file access; only the copy in the answer is repaired to
  // valid UTF-8.
  for (const auto& f : record.midi_files) files.push_back(path_text(f));
  j["midiFiles"] = std::move(files);
  j["hasModel"] = record.has_model;
  j["meta"] = to_answer(record.meta);
  return j;
}

}  // namespace korval::midi_lm
