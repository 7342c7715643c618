// How an error text quotes an argument of any size.
#include <gtest/gtest.h>

#include <string>

#include "base/text_util.h"

namespace korval {
namespace {

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(QuotedArgument, KeepsTheFirstCharactersAndCutsBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t max_chars;
    std::string quoted;
  };
  const Case cases[] = {
      {"", 5, ""},
      {"short", 5, "short"},               // exactly the limit: whole
      {"shorter", 5, "short…"},            // ASCII past the limit
      {"路径不存在", 5, "路径不存在"},     // five characters of three bytes each
      {"路径不存在了", 5, "路径不存在…"},  // the cut falls after the fifth whole character
      {"ab音乐cd", 3, "ab音…"},            // a multibyte character at the cut stays whole
      {"ab\xF0\x9F\x8E\xB5"
       "cd",
       3, "ab\xF0\x9F\x8E\xB5…"},           // four bytes
      {"ab\xF0\x9F\x8E\xB5", 2, "ab…"},     // a character cut off is left out whole
      {"\x80\x80\x80", 1, "\x80\x80\x80"},  // stray continuation bytes begin nothing
      {repeated("a", 300), kQuotedArgumentChars, repeated("a", 300)},
      {repeated("a", 301), kQuotedArgumentChars, repeated("a", 300) + "…"},
      {repeated("音", 1000), kQuotedArgumentChars, repeated("音", 300) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_argument(c.text, c.max_chars), c.quoted) << c.text;
  EXPECT_EQ(quoted_argument(repeated("b", 1000)), repeated("b", 300) + "…");
}

}  // namespace
}  // namespace korval
