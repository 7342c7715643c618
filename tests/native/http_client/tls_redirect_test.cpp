// Redirects of requests that start on https, against a real TLS server on
// loopback with a certificate made for the test.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fake_server/free_port.h"
#include "http_client/http_client.h"
#include "support/temp_dir.h"

namespace korval::http {
namespace {

// Runs two servers, one TLS and one plain, whose handlers form two routes to the same body: /start
// goes from https to /hop on plain http and back to /end on https, while /direct stays on TLS.
// SetUp makes the certificate, picks the ports and starts both listeners. get() then sends one
// request through a new client, and the tests vary only the path and https_redirects_only.
class TlsRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    // A failed openssl run returns from SetUp here, with tls still null and no threads started,
    // which is why TearDown tests the pointer.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ca_file = cert;
    tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    tls_port = fake::unused_loopback_port();
    plain_port = fake::unused_loopback_port();
    tls->Get("/start", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(plain_port) + "/hop");
    });
    tls->Get("/direct", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/end"); });
    tls->Get("/end", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("the file", "text/plain");
    });
    plain.Get("/hop", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://127.0.0.1:" + std::to_string(tls_port) + "/end");
    });
    threads.emplace_back([&] { tls->listen("127.0.0.1", tls_port); });
    threads.emplace_back([&] { plain.listen("127.0.0.1", plain_port); });
    // listen() blocks its thread, so this wait keeps a test from connecting before both servers
    // are running.
    while (!tls->is_running() || !plain.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    if (tls) tls->stop();
    plain.stop();
    for (auto& t : threads) t.join();
  }

  HttpResult get(const std::string& path, bool https_only) {
    ClientOptions options;
    options.ca_file = ca_file;
    options.timeout = std::chrono::seconds(10);
    HttpClient client(options);
    Request r;
    r.url = "https://127.0.0.1:" + std::to_string(tls_port) + path;
    r.https_redirects_only = https_only;
    return client.send(r);
  }

  testing::TempDir dir;
  std::string ca_file;
  std::unique_ptr<httplib::SSLServer> tls;
  httplib::Server plain;
  int tls_port = 0, plain_port = 0;
  std::vector<std::thread> threads;
};

TEST_F(TlsRedirects, AnHttpsOnlyRequestRefusesAPlainHttpHop) {
  auto through_http = get("/start", true);
  ASSERT_FALSE(through_http.has_value());
  EXPECT_EQ(through_http.error().text().rfind("error following redirect", 0), 0u)
      << through_http.error().text();

  // Redirects that stay on https are followed, and other requests keep the
  // usual rules.
  auto direct = get("/direct", true);
  ASSERT_TRUE(direct.has_value()) << direct.error().text();
  EXPECT_EQ(direct.value().body, "the file");
  // The same route succeeds with the flag off, so the refusal above came from the flag and not
  // from a broken hop.
  auto relaxed = get("/start", false);
  ASSERT_TRUE(relaxed.has_value()) << relaxed.error().text();
  EXPECT_EQ(relaxed.value().body, "the file");
}

}  // namespace
}  // namespace korval::http
