#pragma once
// The contract endpoints' own envelope {success, message, data}: only the
// JSON true in `success` counts, and the body alone decides.
#include <string>
#include <string_view>

#include "http_client/http_types.h"
#include "commands/command_types.h"
#include "upload/outcome.h"

namespace korval::contract {

using upload::Failure;
using upload::Outcome;

// The body as JSON, or "JSON parse error: {reader's error} | raw: {at most
// the first 200 bytes, cut back to a character boundary}".
Outcome<Json> parse_contract_json(std::string_view body);

// Sends, reads the body as text and parses it; the reply is not judged.
Outcome<Json> fetch_contract_reply(const http::Request& request);

// The reply when `success` is true; else its `message` when that is a
// string (even empty), else the operation's default text.
Outcome<Json> accepted_contract_reply(Outcome<Json> reply, std::string_view default_text);

}  // namespace korval::contract
