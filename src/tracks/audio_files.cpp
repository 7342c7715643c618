#include "tracks/audio_files.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tracks/track_name.h"
#include "platform/directory.h"
#include "base/utf8.h"

namespace korval::tracks {
namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

bool has_preview_component(const std::filesystem::path& p) {
  return std::any_of(p.begin(), p.end(),
                     [](const std::filesystem::path& c) { return c == kPreviewFolderName; });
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
    const std::string current = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> subfolders;
    // Entries in name order, so the walk (and the numbering of same-named
    // files) is repeatable.
    // An unreadable folder is passed over like an empty one.
    for (const platform::DirEntry& e :
         platform::list_folder(current).value_or(std::vector<platform::DirEntry>{})) {
      std::string path = join(current, e.name);
      switch (e.kind) {
        case platform::EntryKind::Folder:
          // Nothing under a preview folder is ever taken, so it is not entered.
          if (e.name != kPreviewFolderName) subfolders.push_back(std::move(path));
          break;
        case platform::EntryKind::File: {
          std::string text = to_valid_utf8(e.name);
          if (is_audio_file_name(text)) found.push_back({std::move(text), std::move(path)});
          break;
        }
        case platform::EntryKind::Other: break;
      }
    }
    // Pushed in reverse so the sub-folders are walked in name order.
    std::move(subfolders.rbegin(), subfolders.rend(), std::back_inserter(pending));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.sort_name < b.sort_name; });
  std::vector<std::filesystem::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.emplace_back(std::move(f.path));
  return out;
}

}  // namespace korval::tracks
