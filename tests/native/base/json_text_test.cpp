// Answers written into room made once: the same text dump() writes, in
// room that fits it.
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korval {
namespace {

// Builds an object whose text grows with `count` alone. The members of each track come from `i`,
// so the list mixes text, positive and negative integers, booleans, fractions and null, and the
// same count gives the same text on every run.
OJson long_list(int count) {
  OJson tracks = OJson::array();
  for (int i = 0; i < count; ++i)
    tracks.push_back(OJson{{"artist", "Artist " + std::to_string(i % 97)},
                           {"title", "Title " + std::to_string(i)},
                           {"bpm", 80 + i % 90},
                           {"size", -1 - i},
                           {"loop", i % 2 == 0},
                           {"gain", 0.5 + i},
                           {"genre", nullptr}});
  return OJson{{"folder_path", "/音色库"}, {"tracks", std::move(tracks)}};
}

TEST(WriteJsonText, WritesWhatDumpWrites) {
  // The rows go from empty values to the ends of the number ranges. The smallest 64-bit integer is
  // written as a subtraction because 9223372036854775808 does not fit a signed literal.
  const std::vector<OJson> values = {
      OJson(),
      OJson::array(),
      OJson::object(),
      OJson(-9223372036854775807LL - 1),
      OJson(18446744073709551615ULL),
      OJson(1e300),
      OJson("引号\"、反斜杠\\、换行\n、控制字符\x01"),
      long_list(3),
      OJson{{"nested", {{"deeper", OJson::array({1, "二", false, nullptr})}}}},
  };
  for (const auto& value : values) EXPECT_EQ(write_json_text(value), value.dump()) << value.dump();
}

TEST(WriteJsonText, TextThatIsNoUtf8FailsAsDumpDoes) {
  const OJson value = {{"name", std::string("bad \xFF byte")}};
  EXPECT_THROW((void)value.dump(), OJson::type_error);
  EXPECT_THROW((void)write_json_text(value), OJson::type_error);
}

TEST(WriteJsonText, ALongAnswerGetsItsRoomOnce) {
  // Grown by doubling, the room ended anywhere up to twice the text.
  const std::string text = write_json_text(long_list(20'000));
  EXPECT_GE(text.capacity(), text.size());
  // The spare room must stay under an eighth of the text: 800,000 bytes may hold a capacity below
  // 900,000.
  EXPECT_LT(text.capacity(), text.size() + text.size() / 8);
}

}  // namespace
}  // namespace korval
