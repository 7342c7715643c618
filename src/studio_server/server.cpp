/*
 * Builds requests for one configured origin, sends them and turns the replies into text or JSON.
 * The builders put method, URL, token and body together without sending; the sending methods take
 * such a request and stop at the first failure, be it transport or parsing. Uploads take a
 * separate path with a stall limit but end in the same parsing as ordinary replies.
 */
#include "studio_server/server.h"

#include "http_client/form_encoding.h"
#include "http_client/shared_client.h"
#include "http_client/stall_guard.h"
#include "studio_server/cache_buster.h"
#include "studio_server/contract_reply.h"
#include "studio_server/reply_json.h"
#include "studio_server/same_origin.h"

namespace korval::studio_server {
namespace {

// Fails only when the client reports an error; the HTTP status is not looked at, so an error
// page's body is passed on as text.
Result<std::string> body_text(const http::HttpResult& result) {
  if (!result) return Err(result.error().text());
  return result->text();
}

}  // namespace

http::Request request(http::Method method, std::string url, std::optional<std::string> token,
                      http::Body body) {
  http::Request r;
  r.method = method;
  r.url = std::move(url);
  r.bearer_token = std::move(token);
  r.body = std::move(body);
  return r;
}

std::string compact_json(const Json& value) {
  // Texts from the page are valid UTF-8 already; a stray byte from a file
  // name is replaced rather than failing the whole request.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The lambda puts off the call for the shared client until client() is first used, so constructing
// a Server does not need one.
Server::Server(const CommandContext& ctx)
    : Server(ctx, []() -> const http::HttpClient& { return http::shared_http_client(); }) {}

// Origin and stall window are copied here, so a later change of the settings reaches only a Server
// constructed after it.
Server::Server(const CommandContext& ctx, ClientSource client)
    : origin_(ctx.settings.server_url),
      client_(std::move(client)),
      stall_window_(ctx.settings.upload.stall_window) {}

std::string Server::url(std::string_view path) const { return origin_ + std::string(path); }

std::string Server::get_url(std::string_view path, const Query& query) const {
  std::string out = with_cache_buster(url(path));
  // Each parameter can start with "&" because the cache buster has already put a "?" in the URL:
  // path "/x" with page=2 ends as "/x?_=1700000000000&page=2".
  for (const auto& [name, value] : query)
    out += "&" + http::form_urlencode(name) + "=" + http::form_urlencode(value);
  return out;
}

bool Server::is_own_origin(const std::string& url) const { return same_origin(url, origin_); }

// The plain string becomes a filled optional, so even an empty token is set on the request; only
// post can leave it out.
http::Request Server::get(std::string_view path, const std::string& token, const Query& query) const {
  return request(http::Method::Get, get_url(path, query), token);
}

http::Request Server::post(std::string_view path, const std::optional<std::string>& token,
                           http::Body body) const {
  return request(http::Method::Post, url(path), token, std::move(body));
}

http::Request Server::post_json(std::string_view path, const std::string& token, const Json& body) const {
  return post(path, token, http::json_body(compact_json(body)));
}

http::Request Server::del(std::string_view path, const std::string& token) const {
  return request(http::Method::Delete, url(path), token);
}

Result<std::string> Server::text(const http::Request& request) const {
  return body_text(client().send(request));
}

Result<Json> Server::reply(const http::Request& request) const {
  auto text_of = text(request);
  // A transport failure is returned as it is, without the "JSON:" wording that parsing would add.
  if (!text_of) return text_of.err();
  return parse_reply_json(*text_of);
}

Result<Json> Server::contract_reply(const http::Request& request) const {
  auto text_of = text(request);
  if (!text_of) return text_of.err();
  return parse_contract_json(*text_of);
}

// Taken by value because the request is moved into the sender; a caller that wants to retry must
// keep a copy.
http::HttpResult Server::send_upload(http::Request request) const {
  return http::send_with_stall_limit(client(), std::move(request), stall_window_);
}

Result<Json> Server::upload_reply(http::Request request) const {
  auto text_of = body_text(send_upload(std::move(request)));
  if (!text_of) return text_of.err();
  return parse_reply_json(*text_of);
}

}  // namespace korval::studio_server
