// What the HTTP layer puts on the wire, read back from the fake studio server.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_server/fake_studio.h"
#include "http_client/http_client.h"
#include "http_client/shared_client.h"
#include "support/temp_dir.h"

namespace korval::http {
namespace {

using fake::FakeStudio;
using fake::FaultAction;
using fake::FaultRule;

// Sends requests through a real HttpClient to a fake server started for each test, then checks
// both the result and what the server recorded. Request bodies are wrapped by post, only_request
// takes back the single request recorded for a path, and add_fault prepares a reply such as a
// redirect or a cookie. Tests of refused requests also check that the record is empty, so an error
// reported after sending would fail them. The record grows with each request, so a loop that
// expects one entry per round clears it first.
class HttpRequests : public ::testing::Test {
 protected:
  void SetUp() override { studio.start(); }

  // EXPECT_EQ marks a failure but goes on, so an empty list still needs an answer: front() on it
  // would be undefined behaviour, and the caller gets a default request instead.
  fake::RecordedRequest only_request(const std::string& path) {
    auto list = studio.requests_to(path);
    EXPECT_EQ(list.size(), 1u) << path;
    return list.empty() ? fake::RecordedRequest{} : list.front();
  }

  Request post(const std::string& path, Body body) {
    Request r;
    r.method = Method::Post;
    r.url = studio.url() + path;
    r.body = std::move(body);
    return r;
  }

  // Declared before the client, so it is destroyed after it.
  FakeStudio studio;
  HttpClient client;
};

TEST_F(HttpRequests, FormFieldsAreUrlEncodedAsTheUrlStandardSays) {
  // A space becomes +, and *, -, . and _ stay as they are, but ~ is escaped as %7E. Other text is
  // escaped byte by byte in UTF-8: 张 is E5 BC A0, so it gives %E5%BC%A0.
  auto result = client.send(post("/echo", FormBody{{{"login", "张 三&x=1"}, {"pass word", "a+b*c-d._~"}}}));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  auto req = only_request("/echo");
  EXPECT_EQ(req.body, "login=%E5%BC%A0+%E4%B8%89%26x%3D1&pass+word=a%2Bb*c-d._%7E");
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  // Reading the field back shows that the & and = inside the value did not split it into further
  // fields.
  EXPECT_EQ(req.form_field("login"), "张 三&x=1");
}

TEST_F(HttpRequests, PostWithoutBodySendsNoContentType) {
  ASSERT_TRUE(client.send(post("/echo", NoBody{})).has_value());
  auto req = only_request("/echo");
  EXPECT_EQ(req.method, "POST");
  EXPECT_FALSE(req.header("Content-Type").has_value());
  // A missing length and a length of 0 both pass; another value would mean that a body was
  // announced.
  EXPECT_EQ(req.header("Content-Length").value_or("0"), "0");
}

TEST_F(HttpRequests, MethodsHeadersBearerAndJsonBody) {
  Request del;
  del.method = Method::Delete;
  del.url = studio.url() + "/thing/7";
  del.bearer_token = "tok-1";
  del.headers = {{"X-Trace", "abc"}};
  ASSERT_TRUE(client.send(del).has_value());
  auto d = only_request("/thing/7");
  EXPECT_EQ(d.method, "DELETE");
  EXPECT_EQ(d.query, "");
  EXPECT_EQ(d.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(d.header("X-Trace"), "abc");

  ASSERT_TRUE(client.send(post("/json", json_body(R"({"a":1})"))).has_value());
  auto j = only_request("/json");
  EXPECT_EQ(j.body, R"({"a":1})");
  EXPECT_EQ(j.header("Content-Type"), "application/json");
}

TEST_F(HttpRequests, ForgedHeaderValuesAndBadUrlsAreRefusedBeforeSending) {
  Request r;
  r.url = studio.url() + "/x";
  // Put on the wire as it is, this token would end the Authorization line and start a header of
  // its own.
  r.bearer_token = "abc\r\nX-Injected: 1";
  auto result = client.send(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "builder error");

  // In turn: an empty string, text without a scheme, a scheme other than HTTP, a missing host, and
  // a path with nothing to resolve it against.
  for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "http://", "/api/veltrane/me"}) {
    Request bad;
    bad.url = url;
    auto res = client.send(bad);
    ASSERT_FALSE(res.has_value()) << url;
    EXPECT_EQ(res.error().text(), "builder error") << url;
  }
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(HttpRequests, MultipartPartsKeepOrderNamesTypesAndStreamFileBytes) {
  testing::TempDir dir;
  std::string big(3 * 1024 * 1024 + 7, '\0');
  // The pattern repeats every 251 bytes, which does not line up with blocks of a power of two, so
  // a lost, repeated or swapped block changes the data. It runs through the values 0 to 250, so
  // NUL bytes and line breaks are among them.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  auto file = dir.write("片段 一.wav", big);

  MultipartBody body{{TextPart{"pack_id", "-7"}, TextPart{"track_index", "0"},
                      FilePart{"preview", file, "片段 一.wav", "audio/mpeg"},
                      BytesPart{"blob", "xyz", std::string("b.bin"), std::nullopt}}};
  auto result = client.send(post("/upload", std::move(body)));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  auto req = only_request("/upload");
  // Stops the test here on a wrong count, since the indexes below would run past the end.
  ASSERT_EQ(req.parts.size(), 4u);
  EXPECT_EQ(req.parts[0].name, "pack_id");
  EXPECT_EQ(req.parts[0].data, "-7");
  EXPECT_EQ(req.parts[0].file_name, "");
  EXPECT_EQ(req.parts[0].content_type, "");
  EXPECT_EQ(req.parts[1].name, "track_index");
  EXPECT_EQ(req.parts[2].name, "preview");
  EXPECT_EQ(req.parts[2].file_name, "片段 一.wav");
  EXPECT_EQ(req.parts[2].content_type, "audio/mpeg");
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MB.
  EXPECT_TRUE(req.parts[2].data == big);
  EXPECT_EQ(req.parts[3].file_name, "b.bin");
}

TEST_F(HttpRequests, UnreadableFilePartFailsWithTheSystemTextAndSendsNothing) {
  testing::TempDir dir;
  struct Case {
    std::filesystem::path path;
    std::string text;
  } cases[] = {{dir / "missing.png", "No such file or directory (os error 2)"},
               {dir.path(), "Is a directory (os error 21)"}};
  for (const auto& c : cases) {
    auto result = client.send(post("/upload", MultipartBody{{FilePart{"cover", c.path, "x.png"}}}));
    ASSERT_FALSE(result.has_value());
    // The kind tells a local file problem apart from a failure of the transfer.
    EXPECT_EQ(result.error().kind, ErrorKind::File);
    EXPECT_EQ(result.error().text(), c.text);
  }
  EXPECT_TRUE(studio.requests().empty());
}

// A part's type can come from outside (a picture's type in an audio tag); one
// that is no media type must not add lines to the part's head.
TEST_F(HttpRequests, MalformedPartTypesAreRefusedBeforeSending) {
  testing::TempDir dir;
  auto file = dir.write("a.bin", "abc");
  // After the two values with line breaks come ones lacking the slash, the subtype or the type. An
  // empty string is refused too, whereas the std::nullopt in the multipart test above is accepted
  // as having no type.
  for (const char* type :
       {"image/png\r\nX-Injected: 1", "image/png\nX-Injected: 1", "png", "image/", "/png", "image png", ""}) {
    auto bytes =
        client.send(post("/upload", MultipartBody{{BytesPart{"file", "xyz", std::string("c.png"), type}}}));
    ASSERT_FALSE(bytes.has_value()) << type;
    EXPECT_EQ(bytes.error().text(), "builder error") << type;
    // The same types are tried on a part read from a file, so that both kinds of part are held to
    // the rule.
    auto streamed = client.send(post("/upload", MultipartBody{{FilePart{"file", file, "a.bin", type}}}));
    ASSERT_FALSE(streamed.has_value()) << type;
    EXPECT_EQ(streamed.error().text(), "builder error") << type;
  }
  EXPECT_TRUE(studio.requests().empty());

  // A plus sign in the subtype, parameters, and a quoted value with a blank are all well formed
  // and must pass.
  for (const char* type :
       {"image/png", "image/svg+xml", "text/plain; charset=utf-8", "audio/mpeg;x=\"a b\""}) {
    auto result =
        client.send(post("/upload", MultipartBody{{BytesPart{"file", "xyz", std::string("c"), type}}}));
    ASSERT_TRUE(result.has_value()) << type << ": " << result.error().text();
  }
  auto sent = studio.requests_to("/upload");
  ASSERT_EQ(sent.size(), 4u);
  // Index 2 is the third accepted type; its parameter must reach the server unchanged.
  EXPECT_EQ(sent[2].parts.at(0).content_type, "text/plain; charset=utf-8");
}

TEST_F(HttpRequests, ProgressReportsTheUploadAndCanStopIt) {
  testing::TempDir dir;
  auto file = dir.write("a.bin", std::string(512 * 1024, 'a'));
  std::uint64_t last_uploaded = 0, total = 0;
  Request r = post("/upload", MultipartBody{{FilePart{"f", file, "a.bin"}}});
  // Each call overwrites both numbers, so after the send they hold the last report.
  r.on_progress = [&](const Progress& p) {
    last_uploaded = p.uploaded;
    total = p.upload_total;
    return true;
  };
  ASSERT_TRUE(client.send(r).has_value());
  // The total counts the whole multipart body, boundaries and part heads included, so it exceeds
  // the file's 524288 bytes.
  EXPECT_GT(total, 512u * 1024u);
  EXPECT_EQ(last_uploaded, total);

  // Returning false stops the transfer, and send answers with Aborted instead of a response.
  r.on_progress = [](const Progress&) { return false; };
  auto stopped = client.send(r);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Aborted);
}

TEST_F(HttpRequests, BodyChunksAndHeadGoToCallbacksWhenAsked) {
  studio.add_fault(
      {.path = "/dl", .status = 200, .body = std::string(200000, 'z'), .content_type = "application/zip"});
  std::string received;
  std::optional<ResponseHead> head;
  Request r;
  r.url = studio.url() + "/dl";
  r.on_head = [&](const ResponseHead& h) {
    head = h;
    return true;
  };
  // The body may arrive in several pieces, so each one is appended.
  r.on_body_chunk = [&](std::string_view chunk) {
    received.append(chunk);
    return true;
  };
  auto result = client.send(r);
  ASSERT_TRUE(result.has_value());
  // Bytes handed to the chunk callback are not collected in the result as well.
  EXPECT_TRUE(result.value().body.empty());
  EXPECT_EQ(received.size(), 200000u);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, 200000u);
  EXPECT_EQ(head->header("content-type"), "application/zip");
}

// The token must never reach another origin, whatever the redirect.
TEST_F(HttpRequests, BearerFollowsRedirectsOnlyWithinTheOrigin) {
  FakeStudio other;
  other.start();
  const std::string other_port = std::to_string(other.port());
  // The second row leads to the same server and port under the name localhost, so the host name
  // alone makes it another origin.
  struct Case {
    const char* name;
    std::string location;
    FakeStudio* target;
    bool keeps_token;
  } cases[] = {
      {"same origin", studio.url() + "/landing", &studio, true},
      {"other host name", "http://localhost:" + std::to_string(studio.port()) + "/landing", &studio, false},
      {"other port", other.url() + "/landing", &other, false},
  };
  for (const auto& c : cases) {
    // The first two rows both land on this server; without clearing, the second would find two
    // requests to /landing.
    studio.clear_requests();
    other.clear_requests();
    FaultRule redirect{.path = "/start", .status = 302, .headers = {{"Location", c.location}}};
    studio.add_fault(redirect);
    Request r;
    r.url = studio.url() + "/start";
    r.bearer_token = "secret-token";
    auto result = client.send(r);
    ASSERT_TRUE(result.has_value()) << c.name;
    auto landed = c.target->requests_to("/landing");
    ASSERT_EQ(landed.size(), 1u) << c.name;
    // Checks both ways: the token must arrive within the origin and be absent outside it.
    EXPECT_EQ(landed[0].header("Authorization").has_value(), c.keeps_token) << c.name;
  }
}

TEST_F(HttpRequests, EndlessRedirectsFailWithTheRedirectText) {
  // The reply points back to its own path, and the rule is set to 100 times so that the client
  // gives up before the redirects run out.
  studio.add_fault({.path = "/loop", .status = 302, .headers = {{"Location", "/loop"}}, .times = 100});
  Request r;
  r.url = studio.url() + "/loop";
  auto result = client.send(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "error following redirect for url (" + studio.url() + "/loop)");
}

TEST_F(HttpRequests, CookieStoreSendsCookiesBackOnlyWhenEnabled) {
  ClientOptions with_store;
  with_store.cookie_store = true;
  HttpClient jar(with_store);
  // Both clients make the same two requests; the cookie store is the only option that differs.
  for (HttpClient* c : {&client, &jar}) {
    studio.clear_requests();
    studio.add_fault({.path = "/set", .headers = {{"Set-Cookie", "sid=abc123; Path=/"}}});
    Request set;
    set.url = studio.url() + "/set";
    ASSERT_TRUE(c->send(set).has_value());
    Request next;
    next.url = studio.url() + "/next";
    ASSERT_TRUE(c->send(next).has_value());
    auto cookie = only_request("/next").header("Cookie");
    // The cookie is set for Path=/, so it applies to /next, and only the client with a store may
    // send it.
    if (c == &jar)
      EXPECT_EQ(cookie, "sid=abc123");
    else
      EXPECT_FALSE(cookie.has_value());
  }
}

}  // namespace
}  // namespace korval::http
