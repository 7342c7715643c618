/*
 * Turns each call into one HTTP request and returns its parsed reply. The get, post_form and del
 * methods differ in the method, URL and body they set, then all hand over to send, which uses the
 * shared client.
 */
#include "api/studio_server.h"

#include "http_client/cache_buster.h"

namespace korval {

// The base URL is copied but the clients are held by reference, so they must outlive this object.
StudioServer::StudioServer(const CommandContext& ctx, const ApiClients& clients)
    : base_url_(ctx.settings.server_url), clients_(clients) {}

std::string StudioServer::url(std::string_view path) const { return base_url_ + std::string(path); }

http::ParsedJson StudioServer::send(const http::Request& request) const {
  return http::fetch_api_json(client(), request);
}

http::ParsedJson StudioServer::get(std::string_view path, const std::string& token) const {
  http::Request r;
  r.method = http::Method::Get;
  r.url = http::with_cache_buster(url(path));
  r.bearer_token = token;
  return send(r);
}

http::ParsedJson StudioServer::post_form(std::string_view path, const std::optional<std::string>& token,
                                         std::vector<http::FormField> fields) const {
  http::Request r;
  r.method = http::Method::Post;
  r.url = url(path);
  r.bearer_token = token;
  r.body = http::FormBody{std::move(fields)};
  return send(r);
}

http::ParsedJson StudioServer::del(std::string_view path, const std::string& token) const {
  http::Request r;
  r.method = http::Method::Delete;
  r.url = url(path);
  r.bearer_token = token;
  return send(r);
}

}  // namespace korval
