/*
 * Deletes preview clips in two passes: first the paths the caller lists, then the direct entries
 * of an optional preview folder. A candidate must be a regular file with a clip extension and a
 * readable mark before it is removed. One Deletion record goes through both passes with the paths
 * already seen and the running count. A failed deletion ends the command in the first pass but not
 * in the second.
 */
#include "tracks/clip_files.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/text_util.h"
#include "tracks/audio_files.h"
#include "tracks/clip_mark.h"
#include "tracks/path_text.h"
#include "platform/directory.h"
#include "base/utf8.h"

namespace korval::tracks {
namespace {

constexpr std::array<std::string_view, 6> kClipExtensions = {"mp3", "wav", "m4a", "aac", "ogg", "flac"};

// "/m/song.MP3" passes, as the extension is lowered first; "/m/.mp3" does not, being a hidden name
// without an extension.
bool has_clip_extension(std::string_view path) {
  auto name = last_component(path, "/");
  if (!name) return false;
  auto ext = name_extension(*name);
  if (!ext) return false;
  const std::string lowered = ascii_lower(*ext);
  return std::find(kClipExtensions.begin(), kClipExtensions.end(), lowered) != kClipExtensions.end();
}

bool is_regular_file(const std::string& path) {
  return platform::entry_kind(path) == platform::EntryKind::File;
}

// "_Previews/" is accepted too, since case and a trailing slash do not count. A path ending in
// ".." has no last component and is refused.
bool is_preview_folder(std::string_view dir) {
  auto name = last_component(dir, "/");
  if (!name || ascii_lower(*name) != kPreviewFolderName) return false;
  return platform::is_folder(std::string(dir));
}

struct Deletion {
  std::set<std::string> handled;
  std::uint64_t count = 0;
};

// The clips of the preview folder itself (not of its sub-folders); failed
// deletions there are passed over.
Status delete_folder_clips(const std::string& dir, Deletion& d) {
  const auto entries = platform::list_folder(dir);
  if (!entries) return entries.err();
  // Exactly one slash, so that the path built here can equal the text the caller listed for the
  // same file.
  const std::string prefix = dir.ends_with('/') ? dir : dir + '/';
  for (const auto& e : *entries) {
    const std::string path = prefix + e.name;
    if (e.kind != platform::EntryKind::File || !has_clip_extension(to_valid_utf8(e.name))) continue;
    if (!read_clip_mark(path)) continue;
    if (!d.handled.insert(to_valid_utf8(path)).second) continue;
    if (platform::remove_file(path)) ++d.count;
  }
  return {};
}

}  // namespace

CommandResult delete_clip_files(const std::optional<std::string>& dir,
                                const std::vector<std::string>& files) {
  Deletion d;
  for (const auto& entry : files) {
    const std::string path(trim_unicode_whitespace(entry));
    if (path.empty() || !d.handled.insert(path).second) continue;
    if (!is_regular_file(path) || !has_clip_extension(path) || !read_clip_mark(path)) continue;
    // Files removed before the failure stay removed, and the preview folder is then not visited.
    if (auto removed = platform::remove_file(path); !removed)
      return CommandResult::fail(fmt::format("删除失败 {}: {}", quoted_argument(path), removed.error()));
    ++d.count;
  }
  if (dir) {
    const std::string folder(trim_unicode_whitespace(*dir));
    if (!folder.empty() && is_preview_folder(folder)) {
      // Only a folder that cannot be listed fails here.
      if (auto deleted = delete_folder_clips(folder, d); !deleted)
        return CommandResult::fail(deleted.error());
    }
  }
  return CommandResult::ok(d.count);
}

}  // namespace korval::tracks
