// The run's call key: only the exact key opens the command scheme.
#include <gtest/gtest.h>

#include "shell/call_key.h"

namespace korval::shell {
namespace {

TEST(CallKey, EachRunGetsItsOwnAndOnlyTheExactKeyMatches) {
  const std::string key = new_call_key();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, new_call_key());
  const std::string longer = key + "0";
  const std::string shorter = key.substr(0, 63);
  const std::string changed = std::string(key).replace(10, 1, key[10] == 'a' ? "b" : "a");
  struct Case {
    const char* header;
    bool matches;
  };
  const Case cases[] = {{key.c_str(), true},     {nullptr, false},         {"", false},
                        {longer.c_str(), false}, {changed.c_str(), false}, {shorter.c_str(), false}};
  for (const auto& c : cases)
    EXPECT_EQ(call_key_matches(c.header, key), c.matches) << (c.header ? c.header : "none");
  // An empty key (a shell that never made one) opens nothing.
  EXPECT_FALSE(call_key_matches("", ""));
}

TEST(CallKey, TheBridgeScriptCarriesTheKeyInPlaceOfItsMark) {
  const std::string script = bridge_script_with_key("const K = '__KORVAL_CALL_KEY__';", "abc123");
  EXPECT_EQ(script, "const K = 'abc123';");
  EXPECT_THROW(bridge_script_with_key("no mark here", "abc"), std::logic_error);
}

}  // namespace
}  // namespace korval::shell
