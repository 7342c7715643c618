// Error reports the page sends with its own fetch.
#include "fake_server/fake_server_context.h"

namespace korval::fake {

void register_client_errors_routes(FakeServerContext& ctx) {
  ctx.post("/api/veltrane/client-error", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // The false argument turns parse exceptions off, so malformed JSON arrives as a discarded
    // value and fails is_object below.
    Json report = Json::parse(req.body, nullptr, false);
    if (!report.is_object()) return reply_fail(res, 400, "invalid report", 400);
    std::lock_guard lock(ctx.state.mu);
    // A null user is not refused: the report is still kept, under an empty username.
    const FakeUser* user = bearer_user(ctx.state, req);
    ctx.state.client_errors.push_back(
        {user ? user->username : "", req.get_header_value("Origin"), std::move(report), now_text()});
    reply_ok(res);
  });
}

}  // namespace korval::fake
