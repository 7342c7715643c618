// The command table as the page's tests read it: every kind has its own
// name, and each command carries its arguments in reading order.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands/command_contract.h"

namespace korval {
namespace {

TEST(CommandContract, EveryArgumentKindHasItsOwnName) {
  std::set<std::string_view> names;
  // Walks the enum by number, so it relies on the kinds running from 0 without gaps and on
  // `OptPictureClips` being the last. A kind added behind it would not be visited until this bound
  // is moved.
  for (int k = 0; k <= static_cast<int>(ArgKind::OptPictureClips); ++k) {
    const std::string_view name = arg_kind_name(static_cast<ArgKind>(k));
    EXPECT_FALSE(name.empty()) << k;
    // `insert` reports false for a name already in the set, so two kinds sharing a name fail at
    // the second one.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

// Gives a pointer into `contract`, good only while that object lives, or null when no command has
// the name. The caller checks for null before using it.
const OJson* find_entry(const OJson& contract, std::string_view name) {
  for (const auto& c : contract["commands"]) {
    if (c["name"] == name) return &c;
  }
  return nullptr;
}

TEST(CommandContract, CommandsCarryModeArgumentsAndLabel) {
  const OJson contract = command_contract();
  EXPECT_EQ(contract["version"], KORVAL_VERSION);
  // Equal sizes show that no command was dropped or added on the way; the cases below then look
  // closely at a few.
  ASSERT_EQ(contract["commands"].size(), command_table().size());
  struct Case {
    const char* name;
    const char* mode;
    const char* args;  // [[key, kind], ...]
    const char* label;
  } cases[] = {
      {"get_version", "sync", "[]", "{}"},
      {"write_file_bytes", "task", R"([["filePath","String"],["data","Bytes"],["createNew","OptBoolean"]])",
       "{}"},
      {"apply_file_update", "task", R"([["manifestUrl","String"]])", "更新任务异常：{}"},
      {"generate_previews", "task",
       R"([["folderPath","String"],["startSec","SmallCount"],["durationSec","SmallCount"],["outputDir","OptString"]])",
       "{}"},
      {"contract_confirm_batch", "task", R"([["token","String"],["contractIds","IntegerList"]])",
       "合同签署任务异常：{}"},
      {"lyric_picture_export", "task",
       R"([["webmPath","String"],["audioPath","String"],["outputPath","String"],["clips","PictureClips"]])",
       "{}"},
  };
  for (const Case& c : cases) {
    const OJson* entry = find_entry(contract, c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ((*entry)["mode"], c.mode) << c.name;
    EXPECT_EQ((*entry)["label"], c.label) << c.name;
    // Starts as an empty array, not as null, so that a command without arguments compares equal to
    // `[]`.
    OJson args = OJson::array();
    // Two strings in braces become a two-element array, so `filePath` of kind `String` is added as
    // ["filePath","String"]. The comparison therefore covers the order of the arguments as well.
    for (const auto& a : (*entry)["args"]) args.push_back({a["key"], a["kind"]});
    EXPECT_EQ(args, OJson::parse(c.args)) << c.name;
  }
}

}  // namespace
}  // namespace korval
