#pragma once
// Removing preview clips again when the page clears its list.
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"

namespace korval::tracks {

// Deletes the listed clips and the clips inside `dir` when that is a
// "_previews" folder; answers how many files were deleted. Only regular
// files with a clip extension are ever deleted, whatever the list names.
CommandResult delete_clip_files(const std::optional<std::string>& dir, const std::vector<std::string>& files);

}  // namespace korval::tracks
