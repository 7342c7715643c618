#pragma once
// The envelope of the account, pack and music replies: one JSON object
// {code, data, message}; only the JSON integer 200 in `code` is a success
// (not "200", not 200.0), and the body alone decides, never the HTTP status.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace korval::studio_server {

// The text of a refusal whose reply carries no message, where the
// operation names none of its own.
inline constexpr std::string_view kRequestFailed = "request failed";

// `code` is a JSON integer whose value is 200.
bool is_success(const Json& reply);
// The reply's `message` when it is a JSON string (an empty one too), else
// `fallback`.
std::string message_or(const Json& reply, std::string_view fallback);
// The reply when it meets the success rule; else the failure text: the
// reply's own failure, or its `message`, or `fallback`.
Result<Json> require_success(Result<Json> reply, std::string_view fallback = kRequestFailed);
// The reply's `data`, null when absent.
const Json& data_of(const Json& reply);

}  // namespace korval::studio_server
