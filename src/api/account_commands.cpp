// login, get_me, studio_heartbeat and logout.
#include "api/api_bindings.h"
#include "api/studio_server.h"
#include "api/studio_user.h"

namespace korval {
namespace {

// The heartbeat names the system the program runs on.
constexpr const char* kPlatformName = "linux";

CommandResult login(const StudioServer& server, const std::string& username, const std::string& password) {
  auto reply = http::require_success(
      server.post_form("/api/veltrane/login", std::nullopt, {{"login", username}, {"password", password}}),
      "login failed");
  return answer(reply,
                [](const Json& r) { return to_json(read_login_result(http::json_member(r, "data"))); });
}

CommandResult get_me(const StudioServer& server, const std::string& token) {
  auto reply = http::require_success(server.get("/api/veltrane/me", token), "unauthorized");
  return answer(reply, [](const Json& r) { return to_json(read_studio_user(http::json_member(r, "data"))); });
}

CommandResult heartbeat(const StudioServer& server, const std::string& token, const std::string& version) {
  auto reply = http::require_success(
      server.post_form("/api/veltrane/heartbeat", token, {{"version", version}, {"platform", kPlatformName}}),
      "heartbeat failed");
  return answer(reply, [](const Json&) { return OJson(nullptr); });
}

// The server is told, but nothing it answers (or fails to) matters: the
// page ends its session either way.
CommandResult logout(const StudioServer& server, const std::string& token) {
  http::Request r;
  r.method = http::Method::Post;
  r.url = server.url("/api/veltrane/logout");
  r.bearer_token = token;
  (void)server.client().send(r);
  return CommandResult::ok(nullptr);
}

}  // namespace

void bind_account_commands(CommandBindings& b, SharedClients clients) {
  b.bind("login", [clients](const CommandContext& ctx, const Args& a) {
    return login(StudioServer(ctx, *clients), a.str("username"), a.str("password"));
  });
  b.bind("get_me", [clients](const CommandContext& ctx, const Args& a) {
    return get_me(StudioServer(ctx, *clients), a.str("token"));
  });
  b.bind("studio_heartbeat", [clients](const CommandContext& ctx, const Args& a) {
    return heartbeat(StudioServer(ctx, *clients), a.str("token"), ctx.settings.version);
  });
  b.bind("logout", [clients](const CommandContext& ctx, const Args& a) {
    return logout(StudioServer(ctx, *clients), a.str("token"));
  });
}

}  // namespace korval
