#pragma once
// Text steps of the sample analysis that must treat non-ASCII names the way
// the rest of the index does: Unicode lower case and Unicode white space.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korval::sample_lib {

struct CodePoint {
  char32_t value;
  bool valid;  // false: value is a stray byte, consumed alone
};
// Decodes the code point at s[i] and advances i past it.
CodePoint next_code_point(std::string_view s, std::size_t& i);

bool is_white_space(char32_t cp);
// Full lower case of every letter (not only ASCII).
std::string unicode_lower(std::string_view s);
// The words between runs of white space.
std::vector<std::string> split_white_space(std::string_view s);
std::string join_words(const std::vector<std::string>& words);

}  // namespace korval::sample_lib
