#pragma once
// A plain UTF-8 text list of track file names, one per line.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace korval::tracks {

// The name of every line that is neither blank nor a "#" comment: the
// line's last path component ("/" or "\" separated), else the whole line.
// Read a piece at a time: refused at the first name past the list limit or
// the first byte past 64 MiB, whatever follows.
Result<std::vector<std::string>> read_text_list_names(const std::filesystem::path& file);

}  // namespace korval::tracks
