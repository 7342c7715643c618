/*
 * Reads a contract reply in two steps: the body is parsed first, then the parsed value is judged
 * by its `success` member.
 */
#include "studio_server/contract_reply.h"

#include <fmt/format.h>

#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/reply_json.h"

namespace korval::studio_server {

Result<Json> parse_contract_json(std::string_view body) {
  auto parsed = parse_json_text(body);
  if (!parsed)
    return Err(fmt::format("JSON parse error: {} | raw: {}", parsed.error(), utf8_excerpt(body, 200)));
  return parsed;
}

Result<Json> require_contract_success(Result<Json> reply, std::string_view default_text) {
  if (!reply) return reply;
  // An absent `success`, a 1 or the string "true" reads as no boolean, so it counts as a refusal.
  if (bool_member(*reply, "success").value_or(false)) return reply;
  return Err(message_or(*reply, default_text));
}

}  // namespace korval::studio_server
