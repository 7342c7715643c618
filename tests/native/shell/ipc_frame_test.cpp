// The body of a command call: plain JSON or JSON followed by byte blobs.
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "shell/ipc_frame.h"

namespace korval::shell {
namespace {

// Four bytes, lowest first: 100 becomes 0x64, 0, 0, 0.
std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

TEST(IpcFrame, PlainJsonAndEmptyBodies) {
  auto p = decode_ipc_body("application/json", R"({"a":1})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->json["a"], 1);
  // An empty body counts as a call without arguments and gives an object, while the cut-off JSON
  // below is an error.
  auto empty = decode_ipc_body("application/json", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->json.is_object());
  EXPECT_FALSE(decode_ipc_body("application/json", "{"));
}

TEST(IpcFrame, FramedBodiesCarryBlobs) {
  const std::string json = R"({"filePath":"p","data":{"$korvalBlob":0},"b":{"$korvalBlob":1}})";
  // The JSON and each blob follow their own 4-byte length; no blob count is written, so the body's
  // end closes the list. The zero-length blob still takes index 1.
  const std::string body = u32(json.size()) + json + u32(3) + std::string("\x00\x01\xff", 3) + u32(0);
  auto p = decode_ipc_body("application/x-korval-frames", body);
  ASSERT_TRUE(p) << (p ? "" : p.error());
  ASSERT_EQ(p->blobs.size(), 2u);
  EXPECT_EQ(p->blobs[0], (Bytes{0, 1, 255}));
  EXPECT_TRUE(p->blobs[1].empty());
}

TEST(IpcFrame, DamagedFramesAreRefused) {
  // In turn: a length field cut short, JSON shorter than its length, a blob of 9 bytes with 3
  // present, and a stray byte too short to be a blob length.
  for (const std::string& body :
       {std::string("\x05"), u32(100) + "{}", u32(2) + "{}" + u32(9) + "abc", u32(2) + "{}" + "\x01"}) {
    EXPECT_FALSE(decode_ipc_body("application/x-korval-frames", body));
  }
}

TEST(IpcFrame, DeeplyNestedBodiesReachTheArgumentCheckAndAreRefusedThere) {
  // 50,000 levels once ended the process in the JSON writer of a task.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  const std::string json = R"({"token":"t","data":)" + deep + "}";
  const std::string framed_json = R"({"token":"t","data":)" + deep + R"(,"b":{"$korvalBlob":0}})";
  const std::pair<const char*, std::string> bodies[] = {
      {"application/json", json},
      {"application/x-korval-frames", u32(framed_json.size()) + framed_json + u32(1) + "x"},
  };
  for (const auto& [type, body] : bodies) {
    // Decoding has to succeed at this depth in both forms; the limit of 128 levels belongs to
    // `extract_args`, whose error can name the argument and the command.
    auto p = decode_ipc_body(type, body);
    ASSERT_TRUE(p) << type << ": " << p.error();
    auto args = extract_args(*find_command("music_submit_batch"), *p);
    ASSERT_FALSE(args) << type;
    EXPECT_EQ(args.error(),
              "invalid args `data` for command `music_submit_batch`: nested deeper than 128 levels")
        << type;
  }
}

}  // namespace
}  // namespace korval::shell
