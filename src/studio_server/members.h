#pragma once
// Lenient readers of members of server JSON: a member that is absent, null
// or of another type gives nothing (or the reader's stated default), never
// an error, so a sparse or odd reply reads as defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace korval::studio_server {

// The member, or JSON null when `value` is no object or has no such member.
const Json& member(const Json& value, std::string_view key);

// The member when it is a string.
std::optional<std::string> string_member(const Json& value, std::string_view key);
// The member's string, or "" when it is no string.
std::string text_member(const Json& value, std::string_view key);
// The member when it is a JSON integer (no fraction, no exponent) within
// the signed 64-bit range.
std::optional<std::int64_t> integer_member(const Json& value, std::string_view key);
// The member when it is a JSON boolean.
std::optional<bool> bool_member(const Json& value, std::string_view key);

// Optional "+" or "-" then decimal digits only, within the signed 64-bit
// range; anything else (empty, a lone sign, spaces, overflow) is nothing.
std::optional<std::int64_t> parse_i64_text(std::string_view text);
// A JSON integer as integer_member reads it, or a string that is one after
// trimming white space; a number with fraction or exponent (even 3.0) is
// nothing.
std::optional<std::int64_t> integer_or_text_member(const Json& value, std::string_view key);

// The member of the reply's `data` when it is a non-empty string.
std::optional<std::string> data_string_field(const Json& reply, std::string_view key);

}  // namespace korval::studio_server
