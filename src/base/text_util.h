#pragma once
// Small text helpers shared by the commands.
#include <string>
#include <string_view>

namespace korval {

// Removes Unicode white space (ASCII blanks, NBSP, U+3000 and the other
// White_Space characters) at both ends.
std::string_view trim_unicode_whitespace(std::string_view s);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);
std::string ascii_lower(std::string_view s);

}  // namespace korval
