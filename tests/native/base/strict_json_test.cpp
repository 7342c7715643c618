// The JSON readers of text from outside and the NUL byte: the library's
// reader took one for the end of the text and accepted what came before.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/strict_json.h"

namespace korval {
namespace {

using namespace std::string_literals;

TEST(JsonTextWithANulByte, IsRefusedWhereverTheByteStands) {
  struct Case {
    std::string text;
    std::string fault;  // empty: the text reads
  };
  const std::string no_part = ": a NUL byte (U+0000) is no part of JSON text";
  const Case cases[] = {
      {"123\0"s, "parse error at line 1, column 4" + no_part},
      {"{\"a\":1}\0{{{garbage"s, "parse error at line 1, column 8" + no_part},
      {"[1]\0]]]]"s, "parse error at line 1, column 4" + no_part},
      {"\"a\0b\""s, "parse error at line 1, column 3" + no_part},
      {"\0"s, "parse error at line 1, column 1" + no_part},
      {"[1,\n 2]\0"s, "parse error at line 2, column 4" + no_part},
      {"{\"a\":\"x\\u0000y\"}", ""},  // written as an escape, a NUL is a character like any other
      {"[1]", ""},
  };
  for (const auto& c : cases) {
    auto strict = parse_strict_json(c.text);
    const Json outside = parse_outside_json(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(strict.has_value()) << c.text << ": " << strict.error();
      EXPECT_FALSE(outside.is_discarded()) << c.text;
      continue;
    }
    EXPECT_EQ(strict ? std::string("(read as ") + strict->value.dump() + ")" : strict.error(), c.fault)
        << c.text;
    EXPECT_TRUE(outside.is_discarded()) << c.text << " read as " << outside.dump();
    EXPECT_EQ(nul_byte_fault(c.text), c.fault) << c.text;
  }
  EXPECT_EQ(parse_strict_object("{\"a\":1}\0{"s, "struct A").error(),
            "parse error at line 1, column 8" + no_part);
}

}  // namespace
}  // namespace korval
