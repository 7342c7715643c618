// Sign-in, user info, heartbeat and sign-out.
#include "fake_server/fake_server_context.h"

namespace korval::fake {
namespace {

// Shared by login and me so that both describe a user alike; the password is left out on purpose
// of the reply.
Json user_json(const FakeUser& u) {
  return Json{{"id", u.id},
              {"username", u.username},
              {"is_admin", u.is_admin},
              {"can_edit_published", u.can_edit_published}};
}

void login(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string name = param(req, "login").value_or("");
  const std::string password = param(req, "password").value_or("");
  // Held until the reply is written, because user is a bare pointer obtained from the shared
  // state.
  std::lock_guard lock(ctx.state.mu);
  if (name.empty() || password.empty()) return reply_fail(res, 400, "请输入用户名和密码", 400);
  const FakeUser* user = ctx.state.user_named(name);
  // An unknown name and a wrong password get the same answer, so a client cannot tell them apart.
  if (user == nullptr || user->password != password) return reply_fail(res, 401, "用户名或密码错误", 401);
  const std::string token = ctx.state.issue_token(*user);
  // The cookie is a fresh random value that this handler does not store. The token that logout
  // erases travels in the JSON body.
  res.set_header("Set-Cookie", "korval_session=" + random_hex(8) + "; Path=/; HttpOnly");
  reply_ok(res, Json{{"token", token}, {"user", user_json(*user)}});
}

void me(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  // Nothing is written here for a null user: require_user is given res and has to have answered
  // already.
  if (const FakeUser* user = require_user(ctx.state, req, res)) reply_ok(res, user_json(*user));
}

void heartbeat(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  // A missing version or platform is recorded as empty text and does not fail the heartbeat.
  ctx.state.heartbeats.push_back(
      {user->username, param(req, "version").value_or(""), param(req, "platform").value_or(""), now_text()});
  reply_ok(res, Json{{"server_time", now_text()}});
}

void logout(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const std::string auth = req.get_header_value("Authorization");
  // Seven is the length of "Bearer ", so "Bearer abc" erases the token "abc". Without that prefix
  // nothing is erased, and the reply is still a success.
  if (auth.rfind("Bearer ", 0) == 0) ctx.state.tokens.erase(auth.substr(7));
  reply_ok(res);
}

}  // namespace

void register_account_routes(FakeServerContext& ctx) {
  ctx.post("/api/veltrane/login", [&ctx](const auto& req, auto& res) { login(ctx, req, res); });
  ctx.get("/api/veltrane/me", [&ctx](const auto& req, auto& res) { me(ctx, req, res); });
  ctx.post("/api/veltrane/heartbeat", [&ctx](const auto& req, auto& res) { heartbeat(ctx, req, res); });
  ctx.post("/api/veltrane/logout", [&ctx](const auto& req, auto& res) { logout(ctx, req, res); });
}

}  // namespace korval::fake
