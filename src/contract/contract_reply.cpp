#include "contract/contract_reply.h"

#include <fmt/format.h>

#include "http_client/api_json.h"
#include "upload/music_request.h"

namespace korval::contract {
namespace {

// The text's first `limit` bytes, cut back to a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

Outcome<Json> parse_contract_json(std::string_view body) {
  // The one JSON reading of server replies (with its guard against hostile
  // nesting); only the wording of its failure differs here. It reads
  // "JSON: {fault} | {first 300 bytes}".
  http::ParsedJson parsed = http::parse_api_json(body);
  if (parsed.value) return std::move(*parsed.value);
  std::string_view fault = parsed.error;
  if (fault.starts_with("JSON: ")) fault.remove_prefix(6);
  const std::string quoted = " | " + std::string(utf8_prefix(body, 300));
  if (fault.ends_with(quoted)) fault.remove_suffix(quoted.size());
  return Failure{fmt::format("JSON parse error: {} | raw: {}", fault, utf8_prefix(body, 200))};
}

Outcome<Json> fetch_contract_reply(const http::Request& request) {
  Outcome<std::string> text = upload::send_for_text(request);
  if (!text.ok()) return Failure{text.error()};
  return parse_contract_json(text.value());
}

Outcome<Json> accepted_contract_reply(Outcome<Json> reply, std::string_view default_text) {
  if (!reply.ok()) return reply;
  const Json& success = http::json_member(reply.value(), "success");
  if (success.is_boolean() && success.get<bool>()) return reply;
  return Failure{http::api_error_message(reply.value(), default_text)};
}

}  // namespace korval::contract
