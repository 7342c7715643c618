#pragma once
// What every music request to the studio server shares: how it is built
// (origin + path, Bearer header, cache-busted GETs) and how its reply is
// judged (body alone, never the HTTP status).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client/http_types.h"
#include "commands/command_context.h"
#include "commands/command_types.h"
#include "upload/outcome.h"

namespace korval::upload {

// Ok when `code` is the JSON integer 200; else the reply's `message` when it
// is a string (even empty), else "request failed".
std::optional<std::string> check_api_reply(const Json& reply);
// The body as JSON, or "JSON: {parser's error} | {at most 300 bytes}".
Outcome<Json> parse_music_json(std::string_view body);
// The HTTP client's own description of a failed exchange.
std::string to_error_text(const http::TransportError& error);

// SERVER_BASE_URL followed by the path.
std::string studio_url(const CommandContext& ctx, std::string_view path);
// A cache-busted GET of a path, then "&name=value" for each parameter
// (URL-encoded), so the parameters follow the cache buster's.
std::string studio_get_url(const CommandContext& ctx, std::string_view path,
                           const std::vector<std::pair<std::string, std::string>>& query = {});

http::Request studio_request(http::Method method, std::string url, const std::string& token,
                             http::Body body = {});

// Sends through the shared client and reads the body as text.
Outcome<std::string> send_for_text(const http::Request& request);
// Same, for requests that carry files: no total time-out, but one that
// fires once nothing has moved for the stall window.
Outcome<std::string> send_upload_for_text(http::Request request);
// Send, read, parse; the reply is not judged.
Outcome<Json> fetch_music_reply(const http::Request& request);
// The same for a request that carries files (see send_upload_for_text).
Outcome<Json> fetch_upload_reply(http::Request request);
// Send, read, parse and judge with check_api_reply.
Outcome<Json> fetch_accepted_reply(const http::Request& request);
Outcome<Json> accepted(Outcome<Json> reply);

// The reply's `data`, null when absent.
Json reply_data(const Json& reply);

}  // namespace korval::upload
