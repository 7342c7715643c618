// UTF-8 checks over texts long enough that runs of ASCII are passed over a
// word at a time: a bad or cut sequence is found wherever it lies in or
// across those words.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace korval {
namespace {

TEST(Utf8Test, BadSequencesAreFoundAtEveryPlaceInALongText) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"\xE9\x9F\xB3", true},      // 音
      {"\xF0\x9F\x8E\xB5", true},  // a character beyond the basic plane
      {"\xFF", false},             // never in UTF-8
      {"\xC0\xAF", false},         // overlong
      {"\xED\xA0\x80", false},     // a surrogate
      {"\xE9\x9F", false},         // cut short
      {"\xE9\x9F"
       "abcdefgh",
       false},  // cut short before ASCII
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << before << " before, " << after << " after";
        EXPECT_EQ(is_valid_utf8(to_valid_utf8(text)), true);
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(64, 'x')));
  EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
}  // namespace korval
