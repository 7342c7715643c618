// The studio reply rules: parsing with its error text, the success rule,
// the failure message and the lenient field readers; and the cache buster.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "studio_server/cache_buster.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/reply_json.h"

namespace korval::studio_server {
namespace {

// A reply need not be an object at this stage: arrays, strings, null and numbers parse too, and
// judging the content is left to the envelope functions.
TEST(ParseReplyJson, AcceptsAnyJsonValueWithSurroundingBlanks) {
  for (const char* text : {" {\"code\":200} ", "[1,2]", "\"x\"", "null", "\n42\n"}) {
    auto parsed = parse_reply_json(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  }
}

TEST(ParseReplyJson, FaultNamesLineAndColumnAndQuotesTheBody) {
  auto empty = parse_reply_json("");
  ASSERT_FALSE(empty.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test. The empty body
  // still gets the " | " separator, with nothing after it.
  EXPECT_EQ(empty.error().rfind("JSON: ", 0), 0u);
  EXPECT_EQ(empty.error().substr(empty.error().size() - 3), " | ");

  auto trailing = parse_reply_json("{\"a\":1}\nxyz");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_NE(trailing.error().find("line 2, column 1"), std::string::npos) << trailing.error();
  EXPECT_EQ(trailing.error().substr(trailing.error().find(" | ")), " | {\"a\":1}\nxyz");
}

TEST(ParseReplyJson, ExcerptIsAtMost300BytesCutAtACharacterBoundary) {
  // Exactly 1000 bytes, since "<html>" takes 6. The leading "<" makes the parse fail at once, and
  // the excerpt must be the first 300 bytes.
  std::string html = "<html>" + std::string(1000 - 6, 'x');
  auto plain = parse_reply_json(html);
  EXPECT_EQ(plain.error().substr(plain.error().find(" | ") + 3), html.substr(0, 300));

  // A three-byte character over bytes 298..300 is left out whole.
  for (std::size_t start : {298u, 299u}) {
    // "<" and start - 1 letters put the character at offset `start`. From 298 it covers offsets
    // 298 to 300, from 299 it covers 299 to 301; either way it passes the last allowed offset,
    // 299, and the excerpt shrinks to `start` bytes.
    std::string text = "<" + std::string(start - 1, 'a') + "中" + std::string(500, 'b');
    auto parsed = parse_reply_json(text);
    std::string excerpt = parsed.error().substr(parsed.error().find(" | ") + 3);
    EXPECT_EQ(excerpt, text.substr(0, start)) << start;
  }
  // Here the character starts at offset 297 and fills 297 to 299, so the full 300 bytes are kept.
  std::string fits = "<" + std::string(296, 'a') + "中" + std::string(500, 'b');  // ends at byte 300
  auto parsed = parse_reply_json(fits);
  EXPECT_EQ(parsed.error().substr(parsed.error().find(" | ") + 3), fits.substr(0, 300));
}

TEST(ParseReplyJson, DeepNestingIsRefusedNotACrash) {
  // Deep enough to exhaust the stack of a parser that recurses once per bracket, so the limit has
  // to act before such recursion goes far.
  std::string deep(200000, '[');
  auto parsed = parse_reply_json(deep + std::string(200000, ']'));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().find("nesting deeper than 128 levels at line 1, column 129"), std::string::npos)
      << parsed.error().substr(0, 120);

  // The limit is inclusive: 128 levels pass, and the 129th bracket is the one reported above at
  // column 129.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_reply_json(ok).has_value());

  // Brackets inside strings do not count; a fault before the deep part is
  // reported as the fault it is.
  std::string quoted = "[\"" + std::string(500, '[') + "\\\"\"]";
  // The text also holds an escaped quote just before the closing one, so a bracket counter that
  // ignored backslashes would lose track of where the string ends.
  EXPECT_TRUE(parse_reply_json(quoted).has_value()) << parse_reply_json(quoted).error();
  // The brackets after the x would exceed the limit, yet the x at column 2 comes first and must be
  // the fault reported.
  auto early = parse_reply_json("[x" + std::string(300, '['));
  EXPECT_NE(early.error().find("column 2"), std::string::npos) << early.error();
  EXPECT_EQ(early.error().find("nesting"), std::string::npos) << early.error();
}

// The type counts as well as the value: 200.0 and 2e2 equal 200 but parse as floating point, so
// they are refused like the text "200". A reply that is no object, such as [200], is a failure and
// not an error.
TEST(ReplyEnvelope, OnlyTheJsonInteger200IsASuccess) {
  struct Case {
    const char* reply;
    bool success;
  } cases[] = {
      {R"({"code":200})", true},    {R"({"code":200,"data":null})", true},
      {R"({"code":"200"})", false}, {R"({"code":200.0})", false},
      {R"({"code":2e2})", false},   {R"({"code":201})", false},
      {R"({"code":null})", false},  {R"({"data":1})", false},
      {R"({"code":true})", false},  {R"([200])", false},
      {R"({"code":-200})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_success(Json::parse(c.reply)), c.success) << c.reply;
}

TEST(ReplyEnvelope, MessageOnlyWhenItIsAString) {
  EXPECT_EQ(message_or(Json::parse(R"({"code":401,"message":"no"})"), "login failed"), "no");
  // An empty message is still a string, so it is returned as it stands and the default is not
  // used.
  EXPECT_EQ(message_or(Json::parse(R"({"code":401,"message":""})"), "login failed"), "");
  EXPECT_EQ(message_or(Json::parse(R"({"code":401,"message":5})"), "login failed"), "login failed");
  EXPECT_EQ(message_or(Json::parse(R"({"code":401})"), "login failed"), "login failed");
  EXPECT_EQ(message_or(Json::parse(R"("x")"), "d"), "d");
}

TEST(ReplyEnvelope, RequireSuccessPassesSuccessAndParseFailuresThrough) {
  EXPECT_TRUE(require_success(parse_reply_json(R"({"code":200})"), "d").has_value());
  // The reply parses but carries no message, so the caller's default becomes the error text.
  EXPECT_EQ(require_success(parse_reply_json(R"({"code":500})"), "load failed").error(), "load failed");
  // A reply that did not parse keeps its own "JSON: " error; the default "d" must not replace it.
  EXPECT_EQ(require_success(parse_reply_json("<"), "d").error().rfind("JSON: ", 0), 0u);
}

TEST(MemberReaders, LenientReaders) {
  // "big" is the largest signed 64-bit value and "over" is one more, so "over" must be refused
  // rather than wrapped to a negative number. "f" is a whole number written as floating point,
  // which does not count as an integer.
  Json v = Json::parse(
      R"({"s":"x","n":5,"neg":-5,"big":9223372036854775807,"over":9223372036854775808,"f":17.0,"t":"17","b":true,"one":1,"nul":null})");
  EXPECT_EQ(text_member(v, "s"), "x");
  EXPECT_EQ(text_member(v, "n"), "");
  EXPECT_EQ(text_member(v, "nul"), "");
  EXPECT_EQ(text_member(v, "missing"), "");
  EXPECT_EQ(text_member(Json::array(), "s"), "");
  EXPECT_EQ(integer_member(v, "neg"), -5);
  EXPECT_EQ(integer_member(v, "big"), INT64_MAX);
  EXPECT_EQ(integer_member(v, "over"), std::nullopt);
  EXPECT_EQ(integer_member(v, "f"), std::nullopt);
  EXPECT_EQ(integer_member(v, "t"), std::nullopt);
  EXPECT_EQ(bool_member(v, "b"), true);
  EXPECT_EQ(bool_member(v, "one"), std::nullopt);
  // A missing key and a value that is no object both read as null, so callers can chain lookups
  // without checking each step.
  EXPECT_TRUE(member(v, "missing").is_null());
  EXPECT_TRUE(member(Json("text"), "s").is_null());
}

// The two integer readers differ on purpose: ids of genres may come as
// text, the account and pack records take JSON integers only.
TEST(MemberReaders, IntegersStrictOrAlsoAsText) {
  // `value` is raw JSON pasted in after "id":, so the text rows bring their own quotes. As text,
  // surrounding blanks and a plus sign are accepted, but at least one digit is required, a
  // fraction is refused, and the number must fit 64 bits: -9223372036854775808 does,
  // 9223372036854775808 does not.
  struct Case {
    const char* value;
    std::optional<std::int64_t> strict;
    std::optional<std::int64_t> or_text;
  } cases[] = {
      {"7", 7, 7},
      {"-7", -7, -7},
      {"\"7\"", std::nullopt, 7},
      {"\" +7 \"", std::nullopt, 7},
      {"\"-9223372036854775808\"", std::nullopt, INT64_MIN},
      {"\"9223372036854775808\"", std::nullopt, std::nullopt},
      {"\"7.0\"", std::nullopt, std::nullopt},
      {"\"\"", std::nullopt, std::nullopt},
      {"\"+\"", std::nullopt, std::nullopt},
      {"7.0", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Json v = Json::parse(std::string(R"({"id":)") + c.value + "}");
    EXPECT_EQ(integer_member(v, "id"), c.strict) << c.value;
    EXPECT_EQ(integer_or_text_member(v, "id"), c.or_text) << c.value;
  }
}

TEST(MemberReaders, DataStringFieldIsANonEmptyStringOfData) {
  // The "a" at the top level is a decoy: only members of "data" count, and the last check shows
  // there is no fallback to the top level when "data" is missing.
  Json reply = Json::parse(R"({"data":{"a":"x","e":"","n":5},"a":"top"})");
  EXPECT_EQ(data_string_field(reply, "a"), "x");
  EXPECT_EQ(data_string_field(reply, "e"), std::nullopt);
  EXPECT_EQ(data_string_field(reply, "n"), std::nullopt);
  EXPECT_EQ(data_string_field(Json::parse(R"({"data":"a"})"), "a"), std::nullopt);
  EXPECT_EQ(data_string_field(Json::parse(R"({"a":"top"})"), "a"), std::nullopt);
}

TEST(CacheBuster, AppendsTheMillisecondsWithTheRightSeparator) {
  using namespace std::chrono;
  auto now_ms = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
  // Taken before the calls, and compared with a second reading after each, so the stamp must lie
  // between the two.
  const auto before = now_ms();
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {"https://h/api/veltrane/me", "https://h/api/veltrane/me?_="},
      {"https://h/api/veltrane/update?platform=linux", "https://h/api/veltrane/update?platform=linux&_="},
      {"https://h/a?", "https://h/a?&_="},
  };
  for (const auto& c : cases) {
    std::string busted = with_cache_buster(c.url);
    ASSERT_EQ(busted.rfind(c.prefix, 0), 0u) << busted;
    std::string digits = busted.substr(c.prefix.size());
    // Millisecond times have 13 digits from 2001 until 2286. The check also makes sure that stoll
    // below gets digits only and cannot throw.
    ASSERT_TRUE(std::regex_match(digits, std::regex("[0-9]{13}"))) << busted;
    const long long ms = std::stoll(digits);
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, now_ms());
  }
}

}  // namespace
}  // namespace korval::studio_server
