// login, get_me, studio_heartbeat and logout against the fake studio server.
#include <regex>

#include "api_fixture.h"

namespace korval::testing {
namespace {

// Tests here send a command through the fixture's dispatcher, then check the Json or error text
// the caller gets, the request the fake server recorded, or both. The server's own handlers reply
// unless answer() has queued a canned reply for the next request to that path. A token comes from
// a login or from creator_token(). only_request() fails unless exactly one request to the path is
// on record, so it has to run before a second call to the same path.
class AccountCommands : public ApiTest {};

TEST_F(AccountCommands, LoginSendsTheFormWithoutAuthorizationAndReadsTheUser) {
  auto r = call("login", {{"username", "creator"}, {"password", "tonvera-creator-1"}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  // The token's value is left open. The first ten characters, exactly `{"token":"`, show that
  // `token` is the first key and holds a string.
  EXPECT_EQ(r.value().dump().substr(0, 10), R"({"token":")");
  EXPECT_EQ(r.value()["user"].dump(),
            R"({"id":1001,"username":"creator","is_admin":false,"can_edit_published":false})");

  auto req = only_request("/api/veltrane/login");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.query, "");
  EXPECT_FALSE(req.header("Authorization").has_value());
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  // The command's `username` argument travels as the form field `login`.
  EXPECT_EQ(req.form_field("login"), "creator");
  EXPECT_EQ(req.form_field("password"), "tonvera-creator-1");

  // The token works for the next call.
  auto me = call("get_me", {{"token", r.value()["token"]}});
  ASSERT_TRUE(me.is_ok()) << me.error();
  EXPECT_EQ(me.value()["username"], "creator");
}

TEST_F(AccountCommands, LoginFailuresReadTheEnvelope) {
  auto wrong = call("login", {{"username", "creator"}, {"password", "nope"}});
  ASSERT_FALSE(wrong.is_ok());
  EXPECT_EQ(wrong.error(), "用户名或密码错误");

  // This envelope has no message, so the command falls back to its own text instead of showing the
  // code.
  answer("/api/veltrane/login", R"({"code":401})", 401);
  EXPECT_EQ(call("login", {{"username", "a"}, {"password", "b"}}).error(), "login failed");

  // Sent exactly as given, an empty user name included; only the server refuses.
  auto empty = call("login", {{"username", ""}, {"password", " p "}});
  EXPECT_EQ(empty.error(), "请输入用户名和密码");
  // This is the third login request of the test, so only_request() would fail here; back() picks
  // the newest.
  auto sent = studio.requests_to("/api/veltrane/login").back();
  EXPECT_EQ(sent.form_field("login"), "");
  EXPECT_EQ(sent.form_field("password"), " p ");
}

TEST_F(AccountCommands, LoginResultFromSparseReplies) {
  // Missing or mistyped parts of a successful reply become defaults, not errors. In the last case
  // the token 5 is a number and reads as "", while the user beside it still keeps its id of -5.
  struct Case {
    const char* reply;
    const char* result;
  } cases[] = {
      {R"({"code":200,"data":{"token":"t1"}})",
       R"({"token":"t1","user":{"id":0,"username":"","is_admin":false,"can_edit_published":false}})"},
      {R"({"code":200})",
       R"({"token":"","user":{"id":0,"username":"","is_admin":false,"can_edit_published":false}})"},
      {R"({"code":200,"data":{"token":5,"user":{"id":-5,"username":"x","is_admin":true}}})",
       R"({"token":"","user":{"id":-5,"username":"x","is_admin":true,"can_edit_published":false}})"},
  };
  for (const auto& c : cases) {
    // A canned reply serves one request, so every round queues its own.
    answer("/api/veltrane/login", c.reply);
    auto r = call("login", {{"username", "a"}, {"password", "b"}});
    ASSERT_TRUE(r.is_ok()) << c.reply << ": " << r.error();
    EXPECT_EQ(r.value().dump(), c.result) << c.reply;
  }
}

TEST_F(AccountCommands, GetMeIsCacheBustedWithTheBearerAndReadsDataItself) {
  const std::string token = creator_token();
  auto r = call("get_me", {{"token", token}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value().dump(),
            R"({"id":1001,"username":"creator","is_admin":false,"can_edit_published":false})");
  auto req = only_request("/api/veltrane/me");
  EXPECT_EQ(req.method, "GET");
  // regex_match has to cover the whole query, so any further parameter beside `_` would fail this
  // too.
  EXPECT_TRUE(std::regex_match(req.query, std::regex("_=[0-9]{13}"))) << req.query;
  EXPECT_EQ(req.header("Authorization"), "Bearer " + token);

  // A reply shaped like a login reply holds no user in `data` itself.
  answer("/api/veltrane/me", R"({"code":200,"data":{"token":"t","user":{"id":3,"username":"u"}}})");
  EXPECT_EQ(call("get_me", {{"token", token}}).value().dump(),
            R"({"id":0,"username":"","is_admin":false,"can_edit_published":false})");
}

TEST_F(AccountCommands, GetMeWithAStaleTokenFails) {
  EXPECT_EQ(call("get_me", {{"token", "stale"}}).error(), "登录已失效，请重新登录");
  // A message that is a number counts as none, which brings out the command's fallback text.
  answer("/api/veltrane/me", R"({"code":401,"message":7})", 401);
  EXPECT_EQ(call("get_me", {{"token", "stale"}}).error(), "unauthorized");
}

TEST_F(AccountCommands, HeartbeatSendsVersionAndPlatform) {
  const std::string token = creator_token();
  auto r = call("studio_heartbeat", {{"token", token}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  auto req = only_request("/api/veltrane/heartbeat");
  EXPECT_EQ(req.query, "");
  EXPECT_EQ(req.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(req.form_field("version"), "1.4.33");
  EXPECT_EQ(req.form_field("platform"), "linux");
  {
    // The state is read under its mutex, and the block gives the lock back before the next call,
    // so a handler that needs it is not kept waiting.
    std::lock_guard lock(studio.state().mu);
    ASSERT_EQ(studio.state().heartbeats.size(), 1u);
    EXPECT_EQ(studio.state().heartbeats[0].username, "creator");
  }
  // The HTTP status is 200 here; the code inside the envelope alone makes the command fail.
  answer("/api/veltrane/heartbeat", R"({"code":500})");
  EXPECT_EQ(call("studio_heartbeat", {{"token", token}}).error(), "heartbeat failed");
}

TEST_F(AccountCommands, LogoutEndsTheSessionAndAnswersNullWhateverHappens) {
  const std::string token = creator_token();
  ASSERT_TRUE(call("logout", {{"token", token}}).is_ok());
  EXPECT_EQ(only_request("/api/veltrane/logout").header("Authorization"), "Bearer " + token);
  EXPECT_FALSE(call("get_me", {{"token", token}}).is_ok());

  // Neither the status 500 nor a body that is not JSON may turn logout into an error.
  answer("/api/veltrane/logout", "<html>oops</html>", 500, "text/html");
  auto odd = call("logout", {{"token", ""}});
  ASSERT_TRUE(odd.is_ok());
  EXPECT_TRUE(odd.value().is_null());
  // rfind with position 0 tests for a prefix. The header is sent even for an empty token; were it
  // missing, value_or("") would give npos and a plain failure.
  EXPECT_EQ(studio.requests_to("/api/veltrane/logout")
                .back()
                .header("Authorization")
                .value_or("")
                .rfind("Bearer", 0),
            0u);

  // With the server gone.
  studio.stop();
  auto gone = call("logout", {{"token", token}});
  ASSERT_TRUE(gone.is_ok());
  EXPECT_TRUE(gone.value().is_null());
}

TEST_F(AccountCommands, UnreachableServerNamesTheUrl) {
  // Taken while the server still runs, so the expected text does not depend on what url() gives
  // after stop().
  const std::string url = studio.url();
  studio.stop();
  EXPECT_EQ(call("login", {{"username", "a"}, {"password", "b"}}).error(),
            "error sending request for url (" + url + "/api/veltrane/login)");
}

TEST_F(AccountCommands, MistypedArgumentsAreRefusedBeforeAnyRequest) {
  EXPECT_EQ(call("login", {{"username", "a"}}).error(),
            "invalid args `password` for command `login`: command login missing required key password");
  // A number where the token string belongs is refused as well; the wording is left open here.
  EXPECT_FALSE(call("get_me", {{"token", 5}}).is_ok());
  EXPECT_TRUE(studio.requests().empty());
}

}  // namespace
}  // namespace korval::testing
