// How a failed exchange reads: each kind of failure gives its fixed text.
#include <gtest/gtest.h>

#include "fake_server/fake_studio.h"
#include "fake_server/free_port.h"
#include "http_client/http_client.h"

namespace korval::http {
namespace {

using namespace std::chrono_literals;
using fake::FakeStudio;
using fake::FaultAction;
using fake::FaultRule;
using fake::StallPhase;

// Plants a fault in the fake server for a path, sends a request there and compares the error or
// the body with what is expected. The fixture's client has a 400 ms time-out and a 65536-byte body
// cap, small enough for a case to cross either one quickly. The server starts first, since get()
// builds its address from the server's URL. Tests that need other limits set them on the request
// or make their own client.
class TransportFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    studio.start();
    ClientOptions o;
    o.timeout = 400ms;
    o.max_body_bytes = 64 * 1024;
    client = std::make_unique<HttpClient>(o);
  }

  HttpResult get(const std::string& path) {
    Request r;
    r.url = studio.url() + path;
    return client->send(r);
  }

  FakeStudio studio;
  std::unique_ptr<HttpClient> client;
};

TEST_F(TransportFailures, EachFailureHasItsText) {
  const std::string me = "/api/veltrane/me";
  // The 3 s stalls outlast the 400 ms time-out, before the head in one case and within the body in
  // another, which changes the kind from Send to Body. The declared body is 65537 bytes, one over
  // the cap; the chunked one announces no length, so its excess shows only while reading.
  struct Case {
    const char* name;
    FaultRule rule;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {"connection closed without a reply",
       {.path = me, .action = FaultAction::Refuse},
       ErrorKind::Send,
       "error sending request for url (" + studio.url() + me + ")"},
      {"no reply head within the time-out",
       {.path = me, .action = FaultAction::Stall, .stall = 3s},
       ErrorKind::Send,
       "error sending request for url (" + studio.url() + me + ")"},
      {"body stalls past the time-out",
       {.path = me, .action = FaultAction::Stall, .stall = 3s, .phase = StallPhase::DuringBody},
       ErrorKind::Body,
       "error decoding response body"},
      {"declared body over the cap",
       {.path = me, .body = std::string(64 * 1024 + 1, 'x')},
       ErrorKind::BodyTooLarge,
       "error decoding response body: the reply is larger than 64 KiB"},
      {"chunked body over the cap",
       {.path = me, .body = std::string(200 * 1024, 'x'), .chunked = true},
       ErrorKind::BodyTooLarge,
       "error decoding response body: the reply is larger than 64 KiB"},
  };
  for (auto& c : cases) {
    studio.add_fault(c.rule);
    auto result = get(me);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(result.error().text(), c.text) << c.name;
  }
}

TEST_F(TransportFailures, NobodyListeningFailsWithTheUrlNamed) {
  Request r;
  r.method = Method::Post;
  r.url = "http://127.0.0.1:" + std::to_string(fake::unused_loopback_port()) + "/api/veltrane/login";
  auto result = client->send(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "error sending request for url (" + r.url + ")");
}

TEST_F(TransportFailures, ABodyJustUnderTheCapIsRead) {
  // 65536 bytes equals the cap, so the limit is inclusive.
  studio.add_fault({.path = "/big", .body = std::string(64 * 1024, 'x'), .chunked = true});
  auto result = get("/big");
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(result.value().body.size(), 64u * 1024u);
}

TEST_F(TransportFailures, ARequestTimeOutReplacesTheClients) {
  // 700 ms lies between the client's 400 ms and the request's 3 s, so success shows that the
  // request's value was the one applied.
  studio.add_fault({.path = "/slow", .action = FaultAction::Stall, .stall = 700ms});
  Request r;
  r.url = studio.url() + "/slow";
  r.timeout = 3s;
  EXPECT_TRUE(client->send(r).has_value());
}

// A long upload has no total limit; what ends a dead one is the transfer
// standing still.
TEST_F(TransportFailures, LowSpeedLimitEndsAStalledTransfer) {
  ClientOptions o;
  o.low_speed = ClientOptions::LowSpeed{1024, 1s};
  // A client of its own, because the fixture's 400 ms time-out would end the transfer before the 1
  // s low-speed limit could.
  HttpClient patient(o);
  studio.add_fault(
      {.path = "/stuck", .action = FaultAction::Stall, .stall = 10s, .phase = StallPhase::DuringBody});
  Request r;
  r.url = studio.url() + "/stuck";
  auto result = patient.send(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "error decoding response body");
}

}  // namespace
}  // namespace korval::http
