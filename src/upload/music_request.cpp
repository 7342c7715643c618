/*
 * Builds requests to the studio server and carries each exchange through layers: transport result
 * to text, text to JSON, JSON to an accepted reply. A failure at one layer passes through the
 * later ones with its text unchanged, so a caller sees the first thing that went wrong. The plain
 * and the file-carrying roads differ only in how they send.
 */
#include "upload/music_request.h"

#include "http_client/api_json.h"
#include "http_client/cache_buster.h"
#include "http_client/form_encoding.h"
#include "http_client/shared_client.h"
#include "http_client/stall_guard.h"
#include "upload/upload_tuning.h"

namespace korval::upload {

// The result is the error, not the success: an empty optional means the reply was accepted.
std::optional<std::string> check_api_reply(const Json& reply) {
  if (http::is_api_success(reply)) return std::nullopt;
  return http::api_error_message(reply, "request failed");
}

Outcome<Json> parse_music_json(std::string_view body) {
  http::ParsedJson parsed = http::parse_api_json(body);
  if (!parsed.value) return Failure{std::move(parsed.error)};
  return std::move(*parsed.value);
}

std::string to_error_text(const http::TransportError& error) { return error.text(); }

std::string studio_url(const CommandContext& ctx, std::string_view path) {
  return ctx.settings.server_url + std::string(path);
}

std::string studio_get_url(const CommandContext& ctx, std::string_view path,
                           const std::vector<std::pair<std::string, std::string>>& query) {
  // The cache buster has to be added before the loop, since each parameter is joined with "&" and
  // relies on a query already being open. A query of {"page", "2"} adds "&page=2" at the end.
  std::string url = http::with_cache_buster(studio_url(ctx, path));
  for (const auto& [name, value] : query)
    url += "&" + http::form_urlencode(name) + "=" + http::form_urlencode(value);
  return url;
}

http::Request studio_request(http::Method method, std::string url, const std::string& token,
                             http::Body body) {
  http::Request r;
  r.method = method;
  r.url = std::move(url);
  r.bearer_token = token;
  r.body = std::move(body);
  return r;
}

namespace {
// Only a transport failure counts as an error here; a response with an error status still yields
// its body, which is judged later from its JSON.
Outcome<std::string> body_text(http::HttpResult result) {
  if (!result.ok()) return Failure{to_error_text(result.error())};
  return result.response().text();
}
}  // namespace

Outcome<std::string> send_for_text(const http::Request& request) {
  return body_text(http::shared_http_client().send(request));
}

// Takes the request by value because it is moved on into the sending call; a caller that wants to
// send again needs its own copy.
Outcome<std::string> send_upload_for_text(http::Request request) {
  return body_text(
      http::send_with_stall_limit(http::shared_http_client(), std::move(request), upload_stall_window()));
}

Outcome<Json> fetch_music_reply(const http::Request& request) {
  Outcome<std::string> text = send_for_text(request);
  if (!text.ok()) return Failure{text.error()};
  return parse_music_json(text.value());
}

Outcome<Json> fetch_upload_reply(http::Request request) {
  Outcome<std::string> text = send_upload_for_text(std::move(request));
  if (!text.ok()) return Failure{text.error()};
  return parse_music_json(text.value());
}

// Judges a reply that has already been fetched, so it can follow either fetch road. A failed fetch
// comes back untouched and is not judged.
Outcome<Json> accepted(Outcome<Json> reply) {
  if (!reply.ok()) return reply;
  if (auto err = check_api_reply(reply.value())) return Failure{std::move(*err)};
  return reply;
}

Outcome<Json> fetch_accepted_reply(const http::Request& request) {
  return accepted(fetch_music_reply(request));
}

Json reply_data(const Json& reply) { return http::json_member(reply, "data"); }

}  // namespace korval::upload
