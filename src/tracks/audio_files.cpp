#include "tracks/audio_files.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tracks/list_limit.h"
#include "tracks/track_name.h"
#include "platform/folder_walk.h"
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

Result<std::vector<std::string>> collect_audio_files(const std::filesystem::path& folder) {
  if (has_preview_component(folder)) return std::vector<std::string>{};
  struct Found {
    std::string sort_name;  // the name as text, invalid bytes replaced
    std::string relpath;
  };
  std::vector<Found> found;
  // Each folder's entries in name order, its files before its sub-folders,
  // so the walk (and the numbering of same-named files) is repeatable. The
  // walk reads each folder in large batches, never reads a file's status
  // (the listing gives the kinds), keeps a few folders open however deep the
  // tree is, and passes over unreadable folders like empty ones.
  auto walk = platform::FolderWalk::open(folder.string(), {.by_name = true, .folders_last = true});
  if (!walk) return std::vector<std::string>{};
  ListCount count;
  while (const auto e = walk->next()) {
    switch (e->kind) {
      case platform::EntryKind::Folder:
        // Nothing under a preview folder is ever taken, so it is not entered.
        if (e->name == kPreviewFolderName) walk->skip_folder();
        break;
      case platform::EntryKind::File: {
        std::string text = to_valid_utf8(e->name);
        if (!is_audio_file_name(text)) break;
        if (auto counted = count.add(); !counted) return counted.err();
        found.push_back({std::move(text), std::string(e->relpath)});
        break;
      }
      case platform::EntryKind::Other: break;
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.sort_name < b.sort_name; });
  const std::string base = folder.string();
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(join(base, f.relpath));
  return out;
}

}  // namespace korval::tracks
