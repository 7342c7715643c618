// suno_http_request against the fake studio server: the request as built
// from the page's arguments, and every reply normalised to JSON text.
#include <gtest/gtest.h>

#include "fake_server/fake_studio.h"
#include "suno_api/relay_commands.h"
#include "suno_api/relay_request.h"
#include "support/recording_events.h"

namespace korval {
namespace {

using testing::CommandHarness;

// Drives the suno_http_request command from the page's JSON arguments to the wire and back. The
// fixture starts the fake server before anything asks for its address, then binds the relay
// commands into a harness. Tests send through relay() and check either the returned CommandResult
// or the requests the server logged, while answer() queues a canned reply for those that need a
// particular status, body or type. A refused, failed or timed-out request is an error, but an HTTP
// status such as 404 or 502 is still a successful result carrying status and body. The timeout
// table calls relay_timeout directly.
class RelayTest : public ::testing::Test {
 protected:
  fake::FakeStudio server;
  std::unique_ptr<CommandHarness> harness;

  void SetUp() override {
    server.start();
    CommandBindings b;
    suno_api::bind_relay_commands(b);
    harness = std::make_unique<CommandHarness>(std::move(b));
  }

  // Fills in headers and method because the command refuses a call without headers. The arguments
  // are taken by value, so the defaults never reach a caller's table. A test of the missing key
  // has to call the harness directly.
  CommandResult relay(Json args) {
    if (!args.contains("headers")) args["headers"] = Json::object();
    if (!args.contains("method")) args["method"] = "GET";
    return *harness->call("suno_http_request", args);
  }
  std::string url(const std::string& path) const { return server.url() + path; }

  // Callers queue one rule immediately before the request it is meant for, so each case meets its
  // own reply.
  void answer(const std::string& path, int status, const std::string& body, const std::string& type) {
    fake::FaultRule rule;
    rule.path = path;
    rule.action = fake::FaultAction::Answer;
    rule.status = status;
    rule.body = body;
    rule.content_type = type;
    server.add_fault(rule);
  }
};

TEST_F(RelayTest, MethodTable) {
  // Case is folded before the lookup, and a name outside the table falls back to GET instead of
  // failing. The last entry holds C5 BF, the UTF-8 form of the long s (U+017F), whose Unicode
  // upper case is S. An ASCII-only conversion would not recognise it and would send GET.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"post", "POST"}, {"Patch", "PATCH"}, {"put", "PUT"}, {"DELETE", "DELETE"}, {"get", "GET"},
      {"HEAD", "GET"},  {"OPTIONS", "GET"}, {"", "GET"},    {"trace", "GET"},     {"po\xC5\xBFt", "POST"},
  };
  for (const auto& [method, sent] : cases) {
    // Without this, the size check and log[0] below would refer to requests of earlier cases.
    server.clear_requests();
    auto r = relay({{"url", url("/api/veltrane/suno/generate")}, {"method", method}});
    ASSERT_TRUE(r.is_ok()) << method << ": " << r.error();
    auto log = server.requests_to("/api/veltrane/suno/generate");
    ASSERT_EQ(log.size(), 1u) << method;
    EXPECT_EQ(log[0].method, sent) << method;
  }
}

TEST_F(RelayTest, HeadersAndBodyAsGiven) {
  // An empty header name is dropped without failing the request, while two names that differ only
  // in case both go out. The body is seven bytes long and is sent even though the method is GET.
  auto r = relay(
      {{"url", url("/api/veltrane/suno/generate")},
       {"method", "GET"},
       {"headers", {{"", "dropped"}, {"X-Trace", "1"}, {"x-trace", "2"}, {"Authorization", "Bearer t"}}},
       {"body", "{\"a\":1}"}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  auto sent = server.requests_to("/api/veltrane/suno/generate").at(0);
  EXPECT_EQ(sent.method, "GET");
  // The fake server reads no body of a GET; its length shows it was sent.
  EXPECT_EQ(sent.header("Content-Length"), "7");
  std::vector<std::string> traces;
  for (const auto& [name, value] : sent.headers) {
    if (name == "X-Trace" || name == "x-trace") traces.push_back(value);
    EXPECT_NE(value, "dropped");
  }
  // Sorted because the test does not fix the order in which the two spellings arrive.
  std::sort(traces.begin(), traces.end());
  EXPECT_EQ(traces, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sent.header("Authorization"), "Bearer t");
  EXPECT_EQ(sent.header("User-Agent"), "KORVAL-Tonvera");
  EXPECT_FALSE(sent.header("Content-Type")) << "the relay adds no type of its own";

  // The log is not cleared in between, so this request is found at index 1. An empty body must not
  // cost the caller its Content-Type.
  relay({{"url", url("/api/veltrane/suno/generate")},
         {"method", "POST"},
         {"headers", {{"Content-Type", "application/json"}}},
         {"body", ""}});
  auto posted = server.requests_to("/api/veltrane/suno/generate").at(1);
  EXPECT_EQ(posted.header("Content-Type"), "application/json");
  EXPECT_EQ(posted.body, "");
}

TEST_F(RelayTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  // A line feed in a value would start a second header line, a space cannot stand in a header
  // name, and 7F is a control character. The last three fail on the URL: two schemes that are not
  // HTTP and one text that does not parse.
  const std::vector<Json> cases = {
      {{"url", url("/api/x")}, {"headers", {{"X-Bad", "a\nInjected: 1"}}}},
      {{"url", url("/api/x")}, {"headers", {{"Bad Name", "v"}}}},
      {{"url", url("/api/x")}, {"headers", {{"X-Del", "a\x7F"}}}},
      {{"url", "file:///etc/passwd"}},
      {{"url", "ftp://127.0.0.1/x"}},
      {{"url", "not a url"}},
  };
  for (const auto& args : cases) {
    auto r = relay(args);
    ASSERT_FALSE(r.is_ok()) << args.dump();
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(r.error().rfind("请求失败：", 0), 0u) << r.error();
  }
  // Has to come before the tab request below, which goes to the same path and does reach the
  // server.
  EXPECT_TRUE(server.requests_to("/api/x").empty());
  // Tab is the control character that a header value may contain, so the check must not refuse it
  // along with the others.
  EXPECT_TRUE(relay({{"url", url("/api/x")}, {"headers", {{"X-Tab", "a\tb"}}}}).is_ok());

  auto refused = *harness->call("suno_http_request", Json{{"url", url("/api/x")}, {"method", "GET"}});
  EXPECT_EQ(refused.error(),
            "invalid args `headers` for command `suno_http_request`: command suno_http_request missing "
            "required key headers");
}

TEST_F(RelayTest, BodiesAreAlwaysJsonText) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string expected;
  };
  // A blank body becomes {}, and text that parses as JSON passes through byte for byte, outer
  // spaces and bare values such as null included. Anything else is wrapped as the msg of an
  // object; text after a valid object is enough to make the whole body count as plain. In the last
  // case the GBK bytes are decoded by the declared charset before wrapping.
  const std::vector<Case> cases = {
      {204, "", "text/plain", "{}"},
      {200, " \n\t", "text/plain", "{}"},
      {502, "<html><body>Bad \"gateway\"</body></html>", "text/html",
       R"({"msg":"<html><body>Bad \"gateway\"</body></html>"})"},
      {200, "  [1,2]\n", "application/json", "  [1,2]\n"},
      {200, "null", "application/json", "null"},
      {200, "123", "application/json", "123"},
      {404, R"({"code":404,"message":"没有"})", "application/json", R"({"code":404,"message":"没有"})"},
      {200, "{\"a\":1} trailing", "application/json", R"({"msg":"{\"a\":1} trailing"})"},
      {200, "\xD6\xD0\xCE\xC4", "text/plain; charset=gbk", R"({"msg":"中文"})"},
  };
  for (const auto& c : cases) {
    answer("/api/veltrane/suno/task", c.status, c.body, c.type);
    auto r = relay({{"url", url("/api/veltrane/suno/task")}});
    ASSERT_TRUE(r.is_ok()) << c.body << ": " << r.error();
    EXPECT_EQ(r.value()["status"], c.status) << c.body;
    EXPECT_EQ(r.value()["body"], c.expected) << c.body;
    // An alphabetically sorted object would begin with body, so this also shows that the result
    // keeps insertion order.
    EXPECT_EQ(r.value().begin().key(), "status");
  }
}

TEST(RelayTimeout, SecondsWithAFloorOfFive) {
  using std::chrono::seconds;
  EXPECT_EQ(suno_api::relay_timeout(0), seconds(5));
  EXPECT_EQ(suno_api::relay_timeout(3), seconds(5));
  EXPECT_EQ(suno_api::relay_timeout(5), seconds(5));
  EXPECT_EQ(suno_api::relay_timeout(6), seconds(6));
  EXPECT_EQ(suno_api::relay_timeout(320), seconds(320));
  EXPECT_EQ(suno_api::relay_timeout(std::nullopt), seconds(60));
  // The largest unsigned value must not wrap to a negative duration when it becomes a signed
  // count.
  EXPECT_GT(suno_api::relay_timeout(UINT64_MAX).count(), 0);
}

TEST_F(RelayTest, TimeOutBeforeTheReplyAndWhileReadingIt) {
  harness->context().settings.relay_second = std::chrono::milliseconds(20);  // the 5 s floor becomes 100 ms
  fake::FaultRule stall;
  stall.path = "/api/veltrane/suno/slow";
  stall.action = fake::FaultAction::Stall;
  // 600 ms lies between the two limits used here: 5 units of 20 ms make 100 ms, which expires, and
  // 60 units make 1200 ms, which does not.
  stall.stall = std::chrono::milliseconds(600);
  server.add_fault(stall);
  auto r = relay({{"url", url("/api/veltrane/suno/slow")}, {"timeoutSecs", 0}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().rfind("请求失败：", 0), 0u) << r.error();

  stall.phase = fake::StallPhase::DuringBody;
  server.add_fault(stall);
  // A null timeoutSecs counts as absent and gives the default of 60, not the floor.
  r = relay({{"url", url("/api/veltrane/suno/slow")}, {"timeoutSecs", nullptr}});
  // 60 "seconds" of 20 ms outlast the stall, so the reply arrives whole.
  ASSERT_TRUE(r.is_ok()) << r.error();

  server.add_fault(stall);
  // 3 is raised to 5, so the limit is 100 ms again. This time it expires while the body is being
  // read, which has an error text of its own.
  r = relay({{"url", url("/api/veltrane/suno/slow")}, {"timeoutSecs", 3}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().rfind("读取响应失败：", 0), 0u) << r.error();
}

TEST_F(RelayTest, CreditsOfTheSignedInCreator) {
  std::string token = server.token_for(server.state().users.front().username);
  auto r = relay({{"url", url("/api/veltrane/suno/credits")},
                  {"headers", {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}}}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["status"], 200);
  Json body = Json::parse(r.value()["body"].get<std::string>());
  EXPECT_EQ(body["code"], 200);
  EXPECT_TRUE(body["data"]["credits"].is_number());

  // Being unauthorised is no relay error: the call still yields a value, and the 401 is read from
  // the code inside the body.
  auto anonymous = relay({{"url", url("/api/veltrane/suno/credits")}});
  EXPECT_EQ(Json::parse(anonymous.value()["body"].get<std::string>())["code"], 401);
}

}  // namespace
}  // namespace korval
