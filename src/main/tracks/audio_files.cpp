/*
 * Collects the audio files below a folder into one list sorted by file name. The walk keeps its
 * own stack of folders still to visit instead of recursing, and each folder is read whole and
 * closed before the next is opened. Symbolic links are passed over, both as files and as folders,
 * so a link cannot lead the walk in a circle.
 */
#include "main/tracks/audio_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "main/tracks/track_name.h"
#include "platform/utf8.h"

namespace korval {
namespace {

enum class EntryKind { File, Folder, Other };

EntryKind kind_of(const std::string& path, unsigned char d_type) {
  if (d_type == DT_REG) return EntryKind::File;
  if (d_type == DT_DIR) return EntryKind::Folder;
  // A link lands here as Other. File systems that report no type go on to lstat, which does not
  // follow links either, so both ways give the same answer.
  if (d_type != DT_UNKNOWN) return EntryKind::Other;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Other;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

struct Entry {
  std::string name;
  unsigned char type;
};

// The entries of one folder in byte order of their names, so that the walk
// (and with it the numbering of same-named files) is repeatable.
std::vector<Entry> read_folder(const std::string& folder) {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  // A folder that cannot be opened counts as empty, and the walk goes on with the rest.
  if (!dir) return entries;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied because the next readdir may overwrite the entry.
    entries.push_back({std::string(name), e->d_type});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

bool has_preview_component(const std::filesystem::path& p) {
  return std::any_of(p.begin(), p.end(), [](const std::filesystem::path& c) { return c == kPreviewFolderName; });
}

}  // namespace

std::vector<std::filesystem::path> collect_audio_files(const std::filesystem::path& folder) {
  if (has_preview_component(folder)) return {};
  struct Found {
    std::string sort_name;  // the name as text, invalid bytes replaced
    std::string path;
  };
  std::vector<Found> found;
  std::vector<std::string> pending{folder.string()};
  while (!pending.empty()) {
    // Taken out by value: `pending` is popped here and grows again below, so a reference into it
    // would dangle.
    const std::string current = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> subfolders;
    for (const Entry& e : read_folder(current)) {
      std::string path = join(current, e.name.c_str());
      switch (kind_of(path, e.type)) {
        case EntryKind::Folder:
          // Nothing under a preview folder is ever taken, so it is not entered.
          if (e.name != kPreviewFolderName) subfolders.push_back(std::move(path));
          break;
        case EntryKind::File: {
          // The repaired text serves for matching and sorting, while the path keeps the raw bytes,
          // without which the file could not be opened.
          std::string text = platform::to_valid_utf8(e.name);
          if (is_audio_file_name(text)) found.push_back({std::move(text), std::move(path)});
          break;
        }
        case EntryKind::Other: break;
      }
    }
    // Pushed in reverse so the sub-folders are walked in name order.
    std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
  }
  // Stable, so files of one name keep the order of the walk: a/x.mp3 stays ahead of b/x.mp3.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.sort_name < b.sort_name; });
  std::vector<std::filesystem::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.emplace_back(std::move(f.path));
  return out;
}

}  // namespace korval
