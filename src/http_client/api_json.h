#pragma once
// The studio server's reply conventions: every answer is one JSON envelope
// {code, data, message}; only the JSON integer 200 in `code` is a success.
// JSON values from the server are read leniently: a missing member or one
// of another type reads as a default, never as an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_client/http_client.h"

namespace korval::http {

using Json = nlohmann::json;

// Replies nested deeper than this are refused as not JSON rather than risk
// the stack on a hostile or broken reply.
inline constexpr int kMaxJsonDepth = 128;

struct ParsedJson {
  std::optional<Json> value;
  std::string error;  // when value is empty
};

// The whole text as one JSON value, or "JSON: {fault with line and column} |
// {the text, or its first 300 bytes cut back to a character boundary}".
ParsedJson parse_api_json(std::string_view text);

// `code` is a JSON integer whose value is 200 (not "200", not 200.0).
bool is_api_success(const Json& reply);
// The reply's `message` when it is a JSON string (an empty one too), else
// `fallback`.
std::string api_error_message(const Json& reply, std::string_view fallback);

// The member, or JSON null when `value` is no object or has no such member.
const Json& json_member(const Json& value, std::string_view key);
// The member's string, or "" when absent, null or of another type.
std::string json_str_field(const Json& value, std::string_view key);
// The member when it is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> json_i64_field(const Json& value, std::string_view key);
// The member when it is a JSON boolean.
std::optional<bool> json_bool_field(const Json& value, std::string_view key);

// The parsed reply when it meets the success rule; otherwise the failure
// text: the parse failure's, or the reply's `message`, or `fallback`.
ParsedJson require_success(ParsedJson parsed, std::string_view fallback);

// One exchange up to the parsed reply: the transport failure's text, or the
// body decoded by its charset and parsed by parse_api_json.
ParsedJson fetch_api_json(const HttpClient& client, const Request& request);

}  // namespace korval::http
