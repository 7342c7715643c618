// The control routes of tests and ./dev: health, the accounts to sign in
// with, reset, the received requests, injected faults and a view of the state.
#include <fmt/format.h>

#include "fake_server/fake_server_context.h"
#include "fake_server/pack_json.h"

namespace korval::fake {
namespace {

void accounts(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  // Any other value, or no format at all, falls through to the text table below.
  if (req.get_param_value("format") == "json") {
    Json list = Json::array();
    for (const auto& u : ctx.state.users) {
      list.push_back({{"role", u.role}, {"username", u.username}, {"password", u.password}, {"id", u.id}});
    }
    return reply_json(res, list);
  }
  std::string text = "Fake studio accounts:\n";
  for (const auto& u : ctx.state.users) {
    // The widths pad and do not cut, so a role longer than 14 characters pushes its row to the
    // right instead of losing text.
    text += fmt::format("  {:<14} user name: {:<10} password: {}\n", u.role, u.username, u.password);
  }
  res.set_content(text, "text/plain; charset=utf-8");
}

// Both filters are exact, case-sensitive matches and must hold together; an absent parameter reads
// as empty and filters nothing. This reads ctx.log alone, so the state mutex is not taken.
void requests(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.get_param_value("path");
  const std::string method = req.get_param_value("method");
  Json list = Json::array();
  for (const auto& r : ctx.log.all()) {
    if (!path.empty() && r.path != path) continue;
    if (!method.empty() && r.method != method) continue;
    list.push_back(r.to_json());
  }
  reply_json(res, list);
}

void add_fault(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string error;
  // When the body is refused there is no rule, and error carries the reason that goes into the 400
  // reply.
  auto rule = fault_from_json(Json::parse(req.body, nullptr, false), error);
  if (!rule) return reply_fail(res, 400, error, 400);
  ctx.faults.add(std::move(*rule));
  reply_ok(res);
}

// Walks several containers of the state, so the caller must hold its mutex for the whole call.
Json state_json(const FakeState& s) {
  Json packs = Json::array();
  for (const auto& [id, p] : s.packs) {
    // A pack record needs its owner's user entry, so a pack whose owner is not among the users is
    // left out instead of failing the view.
    if (const FakeUser* owner = s.user_named(p.owner)) packs.push_back(pack_record_json(s, p, *owner));
  }
  Json heartbeats = Json::array();
  for (const auto& h : s.heartbeats) {
    heartbeats.push_back(
        {{"username", h.username}, {"version", h.version}, {"platform", h.platform}, {"at", h.at}});
  }
  Json errors = Json::array();
  for (const auto& e : s.client_errors) {
    errors.push_back({{"username", e.username}, {"origin", e.origin}, {"report", e.report}, {"at", e.at}});
  }
  Json uploads = Json::array();
  for (const auto& [name, u] : s.uploads) {
    // The stored bytes are reduced to their size here, which keeps the reply small; the url leads
    // to the upload itself.
    uploads.push_back({{"name", name},
                       {"kind", u.kind},
                       {"owner", u.owner},
                       {"original_name", u.original_name},
                       {"content_type", u.content_type},
                       {"size", u.data.size()},
                       {"extra", u.extra},
                       {"url", s.upload_url(name)}});
  }
  // Sessions are given as a count of tokens, not as the tokens.
  return Json{{"packs", packs},     {"heartbeats", heartbeats},    {"client_errors", errors},
              {"uploads", uploads}, {"sessions", s.tokens.size()}, {"update_offer", s.update_offer}};
}

}  // namespace

void register_control_routes(FakeServerContext& ctx) {
  ctx.control_get("/__fake/health", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
  ctx.control_get("/__fake/accounts", [&ctx](const auto& req, auto& res) { accounts(ctx, req, res); });
  ctx.control_post("/__fake/reset", [&ctx](const auto&, auto& res) {
    {
      // The inner block ends the lock before the log and the faults are cleared, as those two are
      // used without the state mutex elsewhere in this file too.
      std::lock_guard lock(ctx.state.mu);
      ctx.state.reset();
    }
    ctx.log.clear();
    ctx.faults.clear();
    reply_ok(res);
  });
  ctx.control_get("/__fake/requests", [&ctx](const auto& req, auto& res) { requests(ctx, req, res); });
  // Clears the log alone, so a test can start counting requests afresh while sessions, packs and
  // faults stay as they are.
  ctx.control_del("/__fake/requests", [&ctx](const auto&, auto& res) {
    ctx.log.clear();
    reply_ok(res);
  });
  ctx.control_post("/__fake/faults", [&ctx](const auto& req, auto& res) { add_fault(ctx, req, res); });
  ctx.control_del("/__fake/faults", [&ctx](const auto&, auto& res) {
    ctx.faults.clear();
    reply_ok(res);
  });
  ctx.control_get("/__fake/state", [&ctx](const auto&, auto& res) {
    std::lock_guard lock(ctx.state.mu);
    reply_json(res, state_json(ctx.state));
  });
}

}  // namespace korval::fake
