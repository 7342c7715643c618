// The update check; it offers what the state's update_offer holds, which is
// "no update" (the running version) until a test or an area sets another.
// The installers, manifests and files an offer names are served by the
// update downloads (routes_update_downloads.cpp).
#include "fake_server/fake_server_context.h"

namespace korval::fake {

void register_update_download_routes(FakeServerContext& ctx);

void register_update_routes(FakeServerContext& ctx) {
  ctx.get("/api/veltrane/update", [&ctx](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(ctx.state.mu);
    reply_ok(res, ctx.state.update_offer);
  });
  ctx.control_post("/__fake/update-offer", [&ctx](const httplib::Request& req, httplib::Response& res) {
    Json offer = Json::parse(req.body, nullptr, false);
    if (!offer.is_object()) return reply_fail(res, 400, "offer must be a JSON object", 400);
    std::lock_guard lock(ctx.state.mu);
    ctx.state.update_offer = std::move(offer);
    reply_ok(res);
  });
  register_update_download_routes(ctx);
}

}  // namespace korval::fake
