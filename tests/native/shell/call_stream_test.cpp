// The call stream read in pieces of every size a socket may hand over: the
// same calls come out whole, whatever the cuts.
#include "shell/call_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "shell/call_wire.h"

namespace korval::shell {
namespace {

using call_wire::put_le;

// One call as stream bytes: id and page id in 8 bytes each, key and command behind 4-byte lengths,
// JSON behind an 8-byte length, then a 4-byte array count and each array behind an 8-byte size. A
// test below patches this tail by offset, so it depends on the order.
std::string record(std::uint64_t id, const std::string& command, const std::string& json,
                   const std::vector<std::string>& arrays) {
  std::string out;
  put_le(out, id, 8);
  put_le(out, 7, 8);
  put_le(out, 3, 4);
  out += "key";
  put_le(out, command.size(), 4);
  out += command;
  put_le(out, json.size(), 8);
  out += json;
  put_le(out, arrays.size(), 4);
  for (const auto& a : arrays) {
    put_le(out, a.size(), 8);
    out += a;
  }
  return out;
}

// Feeds `stream` to a reader `piece` bytes at a time (less where the reader
// asks for less), as reads from a socket would.
bool feed(CallStreamReader& reader, const std::string& stream, std::size_t piece,
          std::deque<SocketCall>& calls) {
  std::size_t at = 0;
  while (at < stream.size()) {
    // The reader may offer less room than `piece`, so the smallest of the three sizes keeps the
    // copy within both the room and the stream.
    const std::span<char> room = reader.room(piece);
    const std::size_t n = std::min({room.size(), piece, stream.size() - at});
    std::memcpy(room.data(), stream.data() + at, n);
    at += n;
    if (!reader.took(n, calls)) return false;
  }
  return true;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(CallStream, CallsComeOutWholeWhereverTheStreamIsCut) {
  const std::string token(64, 'f');
  std::string big(300000, '\0');
  // 13 is odd, so the low byte takes all 256 values before repeating, and a byte lost or doubled
  // at a cut shifts what follows.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  const std::string stream =
      token + record(1, "get_version", "{}", {}) +
      record(2, "write_file_bytes", R"({"data":{"$korvalBlob":0}})", {"", big, std::string("a\0b", 3)}) +
      record(3, "ping", "[]", {"x"});
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{16},
                                  std::size_t{65}, std::size_t{4096}, std::size_t{65536}, stream.size()}) {
    // A reader keeps its place in the stream, so each piece size needs a fresh one.
    CallStreamReader reader(token);
    std::deque<SocketCall> calls;
    ASSERT_TRUE(feed(reader, stream, piece, calls)) << piece;
    ASSERT_EQ(calls.size(), 3u) << piece;
    EXPECT_EQ(calls[0].id, 1u);
    EXPECT_EQ(calls[0].page_id, 7u);
    EXPECT_EQ(calls[0].key, "key");
    EXPECT_EQ(calls[0].command, "get_version");
    EXPECT_EQ(calls[0].json, "{}");
    EXPECT_TRUE(calls[0].arrays.empty());
    EXPECT_EQ(calls[1].command, "write_file_bytes");
    ASSERT_EQ(calls[1].arrays.size(), 3u) << piece;
    EXPECT_TRUE(calls[1].arrays[0].empty());
    EXPECT_TRUE(text_of(calls[1].arrays[1]) == big) << piece;
    EXPECT_EQ(text_of(calls[1].arrays[2]), std::string("a\0b", 3));
    EXPECT_EQ(calls[2].id, 3u);
    ASSERT_EQ(calls[2].arrays.size(), 1u);
    EXPECT_EQ(text_of(calls[2].arrays[0]), "x");
  }
}

TEST(CallStream, NothingIsTakenFromAStreamWithAnotherToken) {
  const std::string token(64, 'f');
  std::string other = token;
  // Only the last character differs, so comparing a mere prefix of the token would let this stream
  // through.
  other[63] = 'e';
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
    CallStreamReader reader(token);
    std::deque<SocketCall> calls;
    EXPECT_FALSE(feed(reader, other + record(1, "get_version", "{}", {}), piece, calls)) << piece;
    EXPECT_TRUE(calls.empty());
  }
}

// A record past a limit ends the stream; the calls before it were whole
// and are handed on.
TEST(CallStream, ARecordPastALimitEndsTheStreamAfterTheCallsBeforeIt) {
  const std::string token(64, 'f');
  std::string past_array_count = record(2, "x", "{}", {});
  // Without arrays the record ends in its count, lowest byte first, so this turns 0 into 65. No
  // array bytes follow: the count alone must be refused, as a reader waiting for them would make
  // `feed` return true.
  past_array_count[past_array_count.size() - 4] = 65;
  std::string past_array_size = record(2, "x", "{}", {"a"});
  // The last 9 bytes are the array's size and its one byte. The new size is 2^32 + 1; cut to 32
  // bits it would read as 1, match the byte present and pass as a whole call.
  past_array_size.replace(past_array_size.size() - 9, 8, std::string("\x01\x00\x00\x00\x01\x00\x00\x00", 8));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"65 arrays", past_array_count},
      {"an array past 4 GiB", past_array_size},
      {"a command past 64 KiB", record(2, std::string(64 * 1024 + 1, 'c'), "{}", {})},
  };
  for (const auto& [name, bad] : cases) {
    CallStreamReader reader(token);
    std::deque<SocketCall> calls;
    // The first call and the start of the bad record share one piece, so `took` must hand on the
    // call even when it returns false.
    EXPECT_FALSE(feed(reader, token + record(1, "get_version", "{}", {}) + bad, 4096, calls)) << name;
    ASSERT_EQ(calls.size(), 1u) << name;
    EXPECT_EQ(calls[0].id, 1u);
  }
}

}  // namespace
}  // namespace korval::shell
