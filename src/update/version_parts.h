#pragma once
// Version texts as the update check compares them.
#include <cstdint>
#include <string_view>
#include <vector>

namespace korval::update {

// "v1.4.33" -> {1, 4, 33}. Pieces that are empty, not decimal or too large
// for 32 bits are dropped, so later pieces move forward ("1.x.40" -> {1, 40}).
std::vector<std::uint32_t> parse_version_parts(std::string_view text);
// Compared part by part, a missing part counting as 0: -1, 0 or 1.
int compare_version_parts(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);
bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace korval::update
