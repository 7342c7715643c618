#pragma once
// The contract endpoints' own envelope {success, message, data}: only the
// JSON true in `success` counts, and the body alone decides.
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace korval::studio_server {

// The body as JSON, or "JSON parse error: {reader's fault} | raw: {at most
// the first 200 bytes, cut back to a character boundary}".
Result<Json> parse_contract_json(std::string_view body);

// The reply when `success` is true; else its `message` when that is a
// string (even empty), else the operation's default text.
Result<Json> require_contract_success(Result<Json> reply, std::string_view default_text);

}  // namespace korval::studio_server
