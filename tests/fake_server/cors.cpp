/*
 * Answers OPTIONS requests ahead of the routes and logs them here, since they do not reach the
 * route handlers that log. CORS headers come from one hook that runs after routing, for preflights
 * and ordinary replies alike.
 */
#include "fake_server/cors.h"

namespace korval::fake {
namespace {

void add_cors_headers(const httplib::Request& req, httplib::Response& res) {
  // A request without an Origin header reads as an empty string here and gets no CORS headers.
  if (req.get_header_value("Origin") != kPageOrigin) return;
  res.set_header("Access-Control-Allow-Origin", kPageOrigin);
  res.set_header("Vary", "Origin");
  if (req.method == "OPTIONS") {
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept");
    res.set_header("Access-Control-Max-Age", "600");
  }
}

}  // namespace

void install_cors(FakeServerContext& ctx) {
  ctx.server.set_pre_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    ctx.log.add(std::move(rec));
    res.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  });
  ctx.server.set_post_routing_handler(add_cors_headers);
}

}  // namespace korval::fake
