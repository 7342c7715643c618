#pragma once
// A plain UTF-8 text list of track file names, one per line.
#include <filesystem>
#include <string>
#include <vector>

namespace korval {

// Appends the name of every line that is neither blank nor a "#" comment:
// the line's last path component ("/" or "\" separated), else the whole
// line. Returns an error text, or empty on success.
std::string read_text_list_names(const std::filesystem::path& file, std::vector<std::string>& names);

}  // namespace korval
