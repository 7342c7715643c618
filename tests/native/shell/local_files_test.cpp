// Byte ranges of local files for the page's media.
#include <gtest/gtest.h>

#include "shell/local_files.h"

namespace korval::shell {
namespace {

// Table-driven checks of how local files reach the page and of which addresses may leave it. Each
// range case goes through decide_range with an optional header and a file size, and the outcome
// and byte positions are compared. Separate tests cover content types, decoding of URL paths and
// the two address filters, which differ in strictness.
struct RangeCase {
  std::optional<std::string> header;
  std::uint64_t size;
  RangeOutcome outcome;
  // Both ends are inclusive: all of a 10-byte file is 0 to 9.
  std::uint64_t first, last;
};

class Ranges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, AreDecided) {
  const auto& c = GetParam();
  std::optional<std::string_view> h;
  // The view borrows the string held by the test parameter, which outlives the call. Without a
  // header h stays empty, which differs from an empty header.
  if (c.header) h = *c.header;
  RangeDecision d = decide_range(h, c.size);
  EXPECT_EQ(d.outcome, c.outcome) << c.header.value_or("(none)");
  // An unsatisfiable request has no range to compare, so the zeros in those rows are only fillers.
  if (d.outcome != RangeOutcome::Unsatisfiable) {
    EXPECT_EQ(d.range.first, c.first);
    EXPECT_EQ(d.range.last, c.last);
  }
}

// One past what 32 bits can hold, so positions cut to 32 bits would fail the last rows.
constexpr std::uint64_t kBig = 1ull << 32;

// With 10 bytes, "-3" means the last three, 10 - 3 = 7 to 9, and "-30" is clamped to start at 0.
// Only the first of several ranges counts. A start at the size is unsatisfiable, while reversed or
// unparsable ranges are ignored and give the whole file.
INSTANTIATE_TEST_SUITE_P(
    Table, Ranges,
    ::testing::Values(RangeCase{std::nullopt, 10, RangeOutcome::Whole, 0, 9},
                      RangeCase{"bytes=2-5", 10, RangeOutcome::Partial, 2, 5},
                      RangeCase{"bytes=2-", 10, RangeOutcome::Partial, 2, 9},
                      RangeCase{"bytes=-3", 10, RangeOutcome::Partial, 7, 9},
                      RangeCase{"bytes=-30", 10, RangeOutcome::Partial, 0, 9},
                      RangeCase{"bytes=8-100", 10, RangeOutcome::Partial, 8, 9},
                      RangeCase{"bytes=0-0,5-6", 10, RangeOutcome::Partial, 0, 0},
                      RangeCase{"bytes=10-", 10, RangeOutcome::Unsatisfiable, 0, 0},
                      RangeCase{"bytes=-0", 10, RangeOutcome::Unsatisfiable, 0, 0},
                      RangeCase{"bytes=5-2", 10, RangeOutcome::Whole, 0, 9},
                      RangeCase{"items=1-2", 10, RangeOutcome::Whole, 0, 9},
                      RangeCase{"bytes=a-b", 10, RangeOutcome::Whole, 0, 9},
                      // Open ranges of big files come in parts; explicit ones are capped too.
                      RangeCase{"bytes=0-", kBig, RangeOutcome::Partial, 0, kMaxOpenRange - 1},
                      RangeCase{"bytes=100-", kBig, RangeOutcome::Partial, 100, 100 + kMaxOpenRange - 1},
                      RangeCase{"bytes=0-4294967295", kBig, RangeOutcome::Partial, 0,
                                kMaxExplicitRange - 1}));

TEST(LocalFiles, ContentTypesAndPaths) {
  EXPECT_EQ(local_content_type("/a/b.MP3"), "audio/mpeg");
  EXPECT_EQ(local_content_type("/a/b.flac"), "audio/flac");
  EXPECT_EQ(local_content_type("/a/b.png"), "image/png");
  EXPECT_EQ(local_content_type("/a/b.webm"), "video/webm");
  EXPECT_EQ(local_content_type("/a/b"), "application/octet-stream");
  // Escapes are decoded as UTF-8 bytes, and an escaped # stays part of the name instead of
  // starting a fragment.
  EXPECT_EQ(local_path_from_url_path("/home/u/%E6%9B%B2%20%231.wav"), "/home/u/曲 #1.wav");
  // An escaped NUL once cut the path short: x.txt was served as audio.
  EXPECT_EQ(local_path_from_url_path("/home/u/x.txt%00.mp3"), "");
  EXPECT_EQ(local_path_from_url_path("/home/u/%00"), "");
}

}  // namespace
}  // namespace korval::shell

#include "shell/link_scope.h"

namespace korval::shell {
namespace {

TEST(LinkScope, ShellOpenNeedsAKnownSchemeAndMore) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://example.com", true},
      {"http://a.b", true},
      {"mailto:me@example.com", true},
      {"tel:12345", true},
      {"https://", false},
      {"https://x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://host/file", false},
      {"mailto:", false},
      {" https://example.com", false},
      {"HTTPS://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.address), c.allowed) << c.address;
  EXPECT_TRUE(opener_url_allowed("https://x"));
  EXPECT_TRUE(opener_url_allowed("tel:1"));
  EXPECT_FALSE(opener_url_allowed("file:///tmp/a"));
  EXPECT_FALSE(opener_url_allowed("/home/user/song.mp3"));
}

}  // namespace
}  // namespace korval::shell
