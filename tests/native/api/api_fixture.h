#pragma once
// The fake studio server on a free port and the api commands run through the
// real dispatcher against it, with a client whose time-out is short.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "api/api_commands.h"
#include "fake_server/fake_studio.h"
#include "http_client/shared_client.h"
#include "support/recording_events.h"

namespace korval::testing {

inline constexpr auto kTestTimeout = std::chrono::milliseconds(1500);

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    studio.start();
    http::ClientOptions shared = http::shared_client_options();
    shared.timeout = kTestTimeout;
    shared.max_body_bytes = 256 * 1024;
    client = std::make_unique<http::HttpClient>(shared);
    http::ClientOptions preview = http::preview_upload_client_options();
    preview.timeout = kTestTimeout;
    CommandBindings b;
    api::bind_api_commands(
        b, api::ApiClients{[c = client.get()]() -> const http::HttpClient& { return *c; }, preview});
    CommandContext ctx;
    ctx.settings.server_url = studio.url();
    harness = std::make_unique<CommandHarness>(std::move(b), ctx);
  }

  CommandResult call(const std::string& name, const Json& args) { return *harness->call(name, args); }

  // The creator's token, as a sign-in would give it.
  std::string creator_token() { return studio.token_for("creator"); }

  fake::RecordedRequest only_request(const std::string& path) {
    auto list = studio.requests_to(path);
    EXPECT_EQ(list.size(), 1u) << path;
    return list.empty() ? fake::RecordedRequest{} : list.front();
  }

  // The next request to `path` gets this reply.
  void answer(const std::string& path, std::string body, int status = 200,
              std::string content_type = "application/json") {
    studio.add_fault(
        {.path = path, .status = status, .body = std::move(body), .content_type = std::move(content_type)});
  }

  fake::FakeStudio studio;
  std::unique_ptr<http::HttpClient> client;
  std::unique_ptr<CommandHarness> harness;
};

}  // namespace korval::testing
