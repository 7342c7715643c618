#pragma once
// The audio files of a folder, found the same way by the track list and the
// preview clips, so that both number them alike.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace korval::tracks {

inline constexpr const char* kPreviewFolderName = "_previews";

// Every regular audio file below `folder` at any depth, sorted by file name
// (stable across folders). Symbolic links below the folder are not followed,
// anything under a "_previews" folder is left out, and unreadable parts are
// skipped without a message. Paths as strings (the folder as given, then the
// path below it): a path object per file would cost more than the walk.
// The audio files are counted as the walk meets them, and the walk stops
// with the list limit's refusal at the first one past it.
Result<std::vector<std::string>> collect_audio_files(const std::filesystem::path& folder);

}  // namespace korval::tracks
