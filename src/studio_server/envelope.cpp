/*
 * Judges a parsed reply by its body and picks out its message or data.
 */
#include "studio_server/envelope.h"

#include "studio_server/members.h"

namespace korval::studio_server {

// An absent or non-integer `code` gives an empty optional, which never equals 200.
bool is_success(const Json& reply) { return integer_member(reply, "code") == 200; }

std::string message_or(const Json& reply, std::string_view fallback) {
  return string_member(reply, "message").value_or(std::string(fallback));
}

Result<Json> require_success(Result<Json> reply, std::string_view fallback) {
  if (!reply || is_success(*reply)) return reply;
  return Err(message_or(*reply, fallback));
}

const Json& data_of(const Json& reply) { return member(reply, "data"); }

}  // namespace korval::studio_server
