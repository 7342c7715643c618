// The credits of the generation relay: what the settings page and the
// generation pages show of a creator's Suno credits.
#include "fake_server/fake_server_context.h"
#include "fake_server/relay_credits.h"

namespace korval::fake {

// Answers a user's credit record from RelayCreditsArea and lets a test overwrite it. Both handlers
// take the state lock before they touch the area, and looking up a username that has no record yet
// creates a default one. The read returns an empty object for a record not marked known, so a user
// can exist without any figures to show.
void register_relay_routes(FakeServerContext& ctx) {
  ctx.get("/api/veltrane/suno/credits", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    const FakeUser* user = require_user(ctx.state, req, res);
    if (user == nullptr) return;
    const SunoCredits& c = ctx.state.area<RelayCreditsArea>().by_user[user->username];
    if (!c.known) return reply_ok(res, Json::object());
    reply_ok(res, {{"credits", c.credits},
                   {"reserved", c.reserved},
                   {"wallet_balance", c.wallet_balance},
                   {"exchange",
                    {{"kor_per_1000", 45},
                     {"suno_per_pack", 1000},
                     {"kor_per_pack", 45},
                     {"label", "45 KOR分 = 1000 Suno"}}}});
  });

  // {username, credits, reserved, wallet_balance, known}
  ctx.control_post("/__fake/suno-credits", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // Malformed text gives a discarded value instead of an exception, and is_object() then refuses
    // it like an array or a number.
    Json j = Json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j.contains("username") || !j["username"].is_string()) {
      return reply_fail(res, 400, "need username", 400);
    }
    std::lock_guard lock(ctx.state.mu);
    SunoCredits& c = ctx.state.area<RelayCreditsArea>().by_user[j["username"].get<std::string>()];
    // A field left out keeps its present value: {username, credits: 5} changes the credits alone.
    c.credits = j.value("credits", c.credits);
    c.reserved = j.value("reserved", c.reserved);
    c.wallet_balance = j.value("wallet_balance", c.wallet_balance);
    c.known = j.value("known", true);
    reply_ok(res);
  });
}

}  // namespace korval::fake
