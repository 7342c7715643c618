// login, get_me, studio_heartbeat and logout.
#include "api/api_bindings.h"
#include "api/studio_user.h"
#include "studio_server/answer.h"
#include "studio_server/envelope.h"
#include "studio_server/server.h"

namespace korval::api {
namespace {

using studio_server::answer;
using studio_server::data_of;
using studio_server::require_success;
using studio_server::Server;

// The heartbeat names the system the program runs on.
constexpr const char* kPlatformName = "linux";

// No token goes with this request, unlike the other three here. The page receives what
// read_login_result takes from the reply's data, written out again as JSON, and not the server's
// reply as it came.
CommandResult login(const Server& server, const std::string& username, const std::string& password) {
  auto reply = require_success(
      server.reply(server.post("/api/veltrane/login", std::nullopt,
                               http::FormBody{{{"login", username}, {"password", password}}})),
      "login failed");
  return answer(reply, [](const Json& r) { return to_json(read_login_result(data_of(r))); });
}

// The user is read from the reply's data and then serialised afresh, so a field the page needs has
// to be handled by both read_studio_user and to_json.
CommandResult get_me(const Server& server, const std::string& token) {
  auto reply = require_success(server.reply(server.get("/api/veltrane/me", token)), "unauthorized");
  return answer(reply, [](const Json& r) { return to_json(read_studio_user(data_of(r))); });
}

CommandResult heartbeat(const Server& server, const std::string& token, const std::string& version) {
  auto reply = require_success(
      server.reply(server.post("/api/veltrane/heartbeat", token,
                               http::FormBody{{{"version", version}, {"platform", kPlatformName}}})),
      "heartbeat failed");
  // The content of a successful reply is ignored, and the page gets null.
  return answer(reply, [](const Json&) { return OJson(nullptr); });
}

// The server is told, but nothing it answers (or fails to) matters: the
// page ends its session either way.
CommandResult logout(const Server& server, const std::string& token) {
  (void)server.client().send(server.post("/api/veltrane/logout", token));
  return CommandResult::ok(nullptr);
}

}  // namespace

// The handlers run after this function has returned, so each captures clients by value; a
// reference to the parameter would dangle. The server object is made anew on every call from that
// call's context, not once at binding time.
void bind_account_commands(CommandBindings& b, SharedClients clients) {
  b.bind("login", [clients](const CommandContext& ctx, const Args& a) {
    return login(studio_server_of(ctx, *clients), a.str("username"), a.str("password"));
  });
  b.bind("get_me", [clients](const CommandContext& ctx, const Args& a) {
    return get_me(studio_server_of(ctx, *clients), a.str("token"));
  });
  b.bind("studio_heartbeat", [clients](const CommandContext& ctx, const Args& a) {
    // The version comes from the settings and not from the command's arguments, so the page has no
    // say in what is reported.
    return heartbeat(studio_server_of(ctx, *clients), a.str("token"), ctx.settings.version);
  });
  b.bind("logout", [clients](const CommandContext& ctx, const Args& a) {
    return logout(studio_server_of(ctx, *clients), a.str("token"));
  });
}

}  // namespace korval::api
