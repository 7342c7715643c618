#pragma once
// Removing preview clips again when the page clears its list.
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"

namespace korval::tracks {

// Deletes the listed clips and the clips inside `dir` when that is a
// "_previews" folder; answers how many files were deleted. Only clips the
// program wrote (regular files with a clip extension and the program's
// mark) are ever deleted, whatever the list names or the folder holds.
CommandResult delete_clip_files(const std::optional<std::string>& dir, const std::vector<std::string>& files);

}  // namespace korval::tracks
