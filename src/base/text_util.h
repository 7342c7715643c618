#pragma once
// Small text helpers shared by the commands.
#include <cstddef>
#include <string>
#include <string_view>

namespace korval {

// Removes Unicode white space (ASCII blanks, NBSP, U+3000 and the other
// White_Space characters) at both ends.
std::string_view trim_unicode_whitespace(std::string_view s);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);
std::string ascii_lower(std::string_view s);

// How much of an argument an error text quotes, in characters.
constexpr std::size_t kQuotedArgumentChars = 300;
// An argument (a path, a name, an address, a server's text) as an error text
// quotes it: whole when it is short, else its first kQuotedArgumentChars
// characters and "…", cut between the characters of its UTF-8. The text the
// user reads never repeats an argument of any size (a path of 100 MB).
std::string quoted_argument(std::string_view text, std::size_t max_chars = kQuotedArgumentChars);

}  // namespace korval
