// The fake studio server's own promises to tests, ./dev and the page: its
// control routes, its CORS answers, its seed, and the program on a port.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "fake_server/fake_studio.h"
#include "fake_server/free_port.h"
#include "http_client/http_client.h"
#include "platform/piped_child.h"
#include "platform/process.h"
#include "support/test_paths.h"

namespace korval::fake {
namespace {

using http::HttpClient;
using http::Method;
using http::Request;

// Starts a fresh fake server inside the test process for each fixture test and talks to it over
// real HTTP, then compares the replies with what the server object holds in state() and
// requests(). Code that reads state() takes its mutex first and lets go before sending a request
// that changes the same data. The FakeStudioProgram tests at the end leave the fixture aside: they
// run the server as a separate program, or start two servers on one port, to check start-up, exit
// codes and the busy-port refusal.
class FakeStudioControl : public ::testing::Test {
 protected:
  void SetUp() override { studio.start(); }

  // An empty `json` means no body at all, not an empty one. Error statuses such as 401 or 503 come
  // back as ordinary responses; only a request without any response fails the test, and the caller
  // then goes on with a default Response.
  http::Response send(Method m, const std::string& path, std::string json = {},
                      std::vector<http::Header> headers = {}) {
    Request r;
    r.method = m;
    r.url = studio.url() + path;
    r.headers = std::move(headers);
    if (!json.empty()) r.body = http::json_body(std::move(json));
    auto result = client.send(r);
    EXPECT_TRUE(result.has_value()) << path;
    return result.has_value() ? result.value() : http::Response{};
  }

  FakeStudio studio;
  HttpClient client;
};

TEST_F(FakeStudioControl, HealthAndAccounts) {
  EXPECT_EQ(send(Method::Get, "/__fake/health").body, "ok");
  const std::string text = send(Method::Get, "/__fake/accounts").body;
  EXPECT_NE(text.find("creator"), std::string::npos);
  EXPECT_NE(text.find("tonvera-admin-1"), std::string::npos);
  auto list = Json::parse(send(Method::Get, "/__fake/accounts?format=json").body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["role"], "administrator");
}

TEST_F(FakeStudioControl, FaultsSetOverHttpAndRequestsReadBack) {
  auto added = send(Method::Post, "/__fake/faults",
                    R"({"path":"/api/veltrane/me","action":"answer","status":418,"body_base64":"xOO6ww==",)"
                    R"("content_type":"text/plain","charset":"gbk"})");
  EXPECT_EQ(added.status, 200);
  auto faulted = send(Method::Get, "/api/veltrane/me?x=1", {}, {{"Authorization", "Bearer abc"}});
  EXPECT_EQ(faulted.status, 418);
  // text() converts the body by the charset the fault named, gbk, so the comparison can be with
  // ordinary text.
  EXPECT_EQ(faulted.text(), "你好");
  EXPECT_EQ(send(Method::Get, "/api/veltrane/me").status, 401);  // used up

  auto log = Json::parse(send(Method::Get, "/__fake/requests?path=/api/veltrane/me").body);
  // Both requests are logged in order of arrival, the faulted one included, and the query is kept
  // without its question mark.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["query"], "x=1");
  // Headers are logged as name and value pairs. The loop looks through them all because other
  // headers may stand before or after this one.
  bool saw_auth = false;
  for (const auto& h : log[0]["headers"]) saw_auth |= h[0] == "Authorization" && h[1] == "Bearer abc";
  EXPECT_TRUE(saw_auth);

  EXPECT_EQ(send(Method::Post, "/__fake/faults", R"({"action":"explode","path":"/x"})").status, 400);
}

// A DELETE reaches the control routes with a body and without one; the
// studio routes' catch-all used to answer it with 404 and keep everything.
TEST_F(FakeStudioControl, DeleteClearsFaultsAndTheRequestLog) {
  for (const std::string body : {"", "{}"}) {
    SCOPED_TRACE("body: " + body);
    // The fault is good for five requests and only one is spent before the DELETE, so a later
    // answer other than 503 shows that it was cleared and had not simply run out.
    send(Method::Post, "/__fake/faults", R"({"path":"/api/veltrane/categories","status":503,"times":5})");
    EXPECT_EQ(send(Method::Get, "/api/veltrane/categories").status, 503);
    auto cleared = send(Method::Delete, "/__fake/faults", body);
    EXPECT_EQ(cleared.status, 200);
    EXPECT_EQ(Json::parse(cleared.body)["code"], 200);
    EXPECT_NE(send(Method::Get, "/api/veltrane/categories").status, 503);

    // The log is empty straight afterwards, so the DELETE itself leaves no entry behind either.
    EXPECT_EQ(send(Method::Delete, "/__fake/requests", body).status, 200);
    EXPECT_TRUE(studio.requests().empty());
  }
}

TEST_F(FakeStudioControl, ResetRestoresTheSeed) {
  // The token and the deleted pack give the reset something to undo.
  const std::string token = studio.token_for("creator");
  send(Method::Delete, "/api/veltrane/packs/1", {}, {{"Authorization", "Bearer " + token}});
  {
    // The block ends the lock before the reset request, which changes this same state from the
    // server's side.
    std::lock_guard lock(studio.state().mu);
    EXPECT_EQ(studio.state().packs.count(1), 0u);
  }
  send(Method::Post, "/__fake/reset", "{}");
  std::lock_guard lock(studio.state().mu);
  // Eight is the whole seed, so pack 1 is back. Tokens handed out before a reset are gone, and a
  // test that goes on needs a new one.
  EXPECT_EQ(studio.state().packs.size(), 8u);
  EXPECT_TRUE(studio.state().tokens.empty());
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(FakeStudioControl, SeedHasEveryStatusWordAndCategories) {
  std::lock_guard lock(studio.state().mu);
  // The set folds repeated words: eight packs give seven different statuses. Comparing for
  // equality also catches a status word added to the seed but not listed here.
  std::set<std::string> statuses;
  for (const auto& [id, p] : studio.state().packs) statuses.insert(p.status);
  EXPECT_EQ(statuses, (std::set<std::string>{"draft", "pending_review", "pending", "reviewing", "published",
                                             "rejected", "hidden"}));
  EXPECT_GE(studio.state().categories.size(), 3u);
}

TEST_F(FakeStudioControl, PageOriginGetsCorsAnswersAndErrorReportsAreKept) {
  // Without an Origin header the reply carries no CORS header.
  EXPECT_FALSE(send(Method::Get, "/api/veltrane/update").header("Access-Control-Allow-Origin").has_value());

  auto pre = send(Method::Options, "/api/veltrane/client-error", {},
                  {{"Origin", "korval://localhost"},
                   {"Access-Control-Request-Method", "POST"},
                   {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "korval://localhost");
  // The search is case-sensitive and the request asked for `authorization` in lower case, so a
  // plain echo of the requested names would not pass.
  EXPECT_NE(pre.header("Access-Control-Allow-Headers").value_or("").find("Authorization"), std::string::npos);

  const std::string token = studio.token_for("creator");
  auto posted = send(Method::Post, "/api/veltrane/client-error",
                     R"({"source":"vue","message":"boom","fingerprint":"e1"})",
                     {{"Origin", "korval://localhost"}, {"Authorization", "Bearer " + token}});
  EXPECT_EQ(posted.header("Access-Control-Allow-Origin"), "korval://localhost");
  std::lock_guard lock(studio.state().mu);
  ASSERT_EQ(studio.state().client_errors.size(), 1u);
  // The report itself names no user; the server takes the name from the bearer token.
  EXPECT_EQ(studio.state().client_errors[0].username, "creator");
  EXPECT_EQ(studio.state().client_errors[0].report["message"], "boom");
}

TEST_F(FakeStudioControl, UpdateCheckSaysNoUpdateUntilToldOtherwise) {
  auto reply = Json::parse(send(Method::Get, "/api/veltrane/update?platform=linux&version=1.4.33").body);
  EXPECT_EQ(reply["code"], 200);
  // "No update" is told by the same version as in the request together with an empty download
  // address.
  EXPECT_EQ(reply["data"]["version"], "1.4.33");
  EXPECT_EQ(reply["data"]["download_url"], "");
  send(Method::Post, "/__fake/update-offer", R"({"version":"1.5.0","download_url":"http://x/setup"})");
  // This check leaves out platform and version and still gets the offer.
  EXPECT_EQ(Json::parse(send(Method::Get, "/api/veltrane/update").body)["data"]["version"], "1.5.0");
}

// The wait for the server's first line bounds only a server that never
// starts: a sanitized build on a loaded machine takes seconds to get there.
TEST(FakeStudioProgram, ServesOnTheGivenPortAndStopsOnTerm) {
  const int port = unused_loopback_port();
  platform::ChildSpec spec;
  spec.program = testing::fake_studio_program();
  spec.args = {"--port", std::to_string(port)};
  auto child = platform::PipedChild::start(spec, platform::ChildInput::DevNull);
  ASSERT_TRUE(child) << child.error();
  // Takes over the child's stderr before the first wait, so that the failure messages below can
  // quote what the program wrote.
  platform::ErrorCollector errors((*child)->release_stderr());
  auto line = (*child)->read_line(platform::PipedChild::Clock::now() + std::chrono::minutes(1));
  ASSERT_TRUE(line) << line.error();
  // The health request below is sent once, without a retry, so the program may print this line
  // only when the port is already being served.
  ASSERT_EQ(line->line, "fake studio server on http://127.0.0.1:" + std::to_string(port) + "\n")
      << errors.text(std::chrono::seconds(1));

  HttpClient client;
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/__fake/health";
  auto result = client.send(r);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result.value().body, "ok");

  // ./dev run ends it so.
  ASSERT_EQ(::kill((*child)->pid(), SIGTERM), 0);
  ASSERT_TRUE((*child)->exits_within(std::chrono::minutes(1)));
  auto code = (*child)->wait();
  ASSERT_TRUE(code) << code.error();
  // Exit code 0 asks the program to handle SIGTERM and end normally, not to die from the signal.
  EXPECT_EQ(*code, 0) << errors.text(std::chrono::seconds(1));
  // An unknown option gives 2, which keeps a usage error apart from the 1 of a busy port in the
  // next test.
  EXPECT_EQ(platform::run_process({testing::fake_studio_program(), "--bogus"})->exit_code, 2);
}

// A stale server on the port must stop a new one loudly, not share the port
// with it and take half of the connections.
TEST(FakeStudioProgram, RefusesAPortAnotherServerHolds) {
  FakeStudio first;
  const int port = first.start(unused_loopback_port());

  FakeStudio second;
  try {
    second.start(port);
    // Reached only if start() did not throw. ADD_FAILURE records the failure and lets the rest of
    // the test run.
    ADD_FAILURE() << "a second server started on a busy port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }

  platform::RunOptions options;
  // A program that wrongly got the port would serve on without end; the limit keeps that from
  // hanging the test.
  options.time_limit = std::chrono::seconds(5);
  auto run = platform::run_process({testing::fake_studio_program(), "--port", std::to_string(port)}, options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 1) << run->out << run->err;
  EXPECT_NE(run->err.find("the port is in use"), std::string::npos) << run->err;
  // The start-up line must be absent, because whoever waits for it takes it as the sign that this
  // server is serving.
  EXPECT_EQ(run->out.find("fake studio server on"), std::string::npos) << run->out;

  // The first one still answers every request.
  HttpClient client;
  // Asked several times, since one good answer would say little about a port that loses part of
  // its connections.
  for (int i = 0; i < 8; ++i) {
    Request r;
    r.url = first.url() + "/__fake/health";
    auto result = client.send(r);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value().body, "ok");
  }
}

}  // namespace
}  // namespace korval::fake
