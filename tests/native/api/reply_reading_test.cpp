// How the commands read whatever the server sends: bodies in other
// encodings, bodies that are no JSON, huge bodies, stalls, redirects and
// cookies. None of it may crash; each gives its text.
#include "api_fixture.h"

namespace korval::testing {
namespace {

using namespace std::chrono_literals;

// Drives the commands through call() against the fake server and compares either the error text
// they return or the request the server recorded. A test that needs a special body, status, stall
// or redirect sets it up before the call, and looks at the recorded requests after it. Where a
// text has a tail that is not fixed here, such as the parser's wording or an address's query, its
// start alone is compared.
class ReplyReading : public ApiTest {};

// The first body is read by its GBK charset; in the second the UTF-8 byte order mark wins over a
// header that says gbk; in the last a byte that is no UTF-8 becomes U+FFFD. The UTF-16 body needs
// its length, 32 (a mark of 2 bytes plus 15 characters of 2), because its zero bytes would
// otherwise end the string early.
TEST_F(ReplyReading, BodiesAreDecodedByTheirCharsetOrByteOrderMark) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string message;
  } cases[] = {
      {"{\"code\":401,\"message\":\"\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3\"}", "application/json; charset=GBK",
       "密码错误"},
      {"\xEF\xBB\xBF{\"code\":401,\"message\":\"\xE5\xAF\x86\"}", "application/json; charset=gbk", "密"},
      {std::string("\xFF\xFE{\0\"\0m\0e\0s\0s\0a\0g\0e\0\"\0:\0\"\0}Y\"\0}\0", 32), "application/json", "好"},
      {"{\"code\":401,\"message\":\"a\xFF"
       "b\"}",
       "application/json",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    answer("/api/veltrane/login", c.body, 200, c.content_type);
    EXPECT_EQ(call("login", {{"username", "a"}, {"password", "b"}}).error(), c.message) << c.content_type;
  }
}

TEST_F(ReplyReading, NoJsonGivesTheParseTextWithACleanExcerpt) {
  // "中" occupies bytes 298..300 of the page: the excerpt stops before it.
  std::string page = "<!DOCTYPE html>" + std::string(283, ' ') + "中" + std::string(700, 'y');
  answer("/api/veltrane/me", page, 502, "text/html; charset=utf-8");
  auto r = call("get_me", {{"token", "t"}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().rfind("JSON: ", 0), 0u);
  EXPECT_NE(r.error().find("line 1, column 1"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().substr(r.error().find(" | ") + 3), page.substr(0, 298));

  answer("/api/veltrane/me", "", 200);
  auto empty = call("get_me", {{"token", "t"}});
  // An empty body still gets the separator, with nothing after it.
  EXPECT_EQ(empty.error().substr(empty.error().size() - 3), " | ");
}

TEST_F(ReplyReading, HugeRepliesAreCappedWithAClearText) {
  answer("/api/veltrane/packs", std::string(300 * 1024, '['));
  EXPECT_EQ(call("get_packs", {{"token", "t"}}).error(),
            "error decoding response body: the reply is larger than 256 KiB");
  // Within the cap, deep nesting is refused as no JSON.
  answer("/api/veltrane/packs", std::string(100 * 1024, '['));
  EXPECT_EQ(call("get_packs", {{"token", "t"}}).error().rfind("JSON: nesting deeper than 128 levels", 0), 0u);
}

TEST_F(ReplyReading, StalledServerHitsTheTimeOut) {
  // The two stalls give different texts: this one fails as a send error that quotes the address,
  // the one during the body as a decoding error without it.
  studio.add_fault({.path = "/api/veltrane/me", .action = fake::FaultAction::Stall, .stall = 10s});
  EXPECT_EQ(call("get_me", {{"token", "t"}})
                .error()
                .rfind("error sending request for url (" + studio.url() + "/api/veltrane/me?_=", 0),
            0u);
  studio.add_fault({.path = "/api/veltrane/packs",
                    .action = fake::FaultAction::Stall,
                    .stall = 10s,
                    .phase = fake::StallPhase::DuringBody});
  EXPECT_EQ(call("get_packs", {{"token", "t"}}).error(), "error decoding response body");
}

TEST_F(ReplyReading, TokenIsNotSentAcrossARedirectToAnotherHost) {
  fake::FakeStudio elsewhere;
  elsewhere.start();
  studio.add_fault({.path = "/api/veltrane/me",
                    .status = 307,
                    .headers = {{"Location", elsewhere.url() + "/api/veltrane/me"}}});
  // The token is one the second server issued, so it would be accepted there if it were passed on;
  // the sign-in error below therefore also shows that it was dropped.
  const std::string token = elsewhere.token_for("creator");
  auto r = call("get_me", {{"token", token}});
  ASSERT_EQ(elsewhere.requests_to("/api/veltrane/me").size(), 1u);
  EXPECT_FALSE(elsewhere.requests_to("/api/veltrane/me")[0].header("Authorization").has_value());
  EXPECT_EQ(r.error(), "登录已失效，请重新登录");
}

TEST_F(ReplyReading, CookiesOfOneReplyGoBackWithLaterRequests) {
  ASSERT_TRUE(call("login", {{"username", "creator"}, {"password", "tonvera-creator-1"}}).is_ok());
  ASSERT_FALSE(only_request("/api/veltrane/login").header("Cookie").has_value());
  // The token need not be valid: the test looks at the cookie sent, not at the result.
  call("get_packs", {{"token", "t"}});
  auto cookie = only_request("/api/veltrane/packs").header("Cookie");
  ASSERT_TRUE(cookie.has_value());
  EXPECT_EQ(cookie->rfind("korval_session=", 0), 0u);
  // Sign-out leaves the cookie store alone.
  call("logout", {{"token", "t"}});
  call("get_categories", {{"token", "t"}});
  EXPECT_EQ(only_request("/api/veltrane/categories").header("Cookie"), cookie);
}

// Many commands at the same moment share the one client.
TEST_F(ReplyReading, ConcurrentCallsShareTheClient) {
  const std::string token = creator_token();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&] {
      if (call("get_packs", {{"token", token}}).is_ok()) ++ok;
    });
  }
  // The threads use the token and the counter by reference, so they must be joined before the
  // count is read and the locals go.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 12);
}

}  // namespace
}  // namespace korval::testing
