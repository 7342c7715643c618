#pragma once
// Lenient readers of members of server JSON: a member that is absent or of
// another type gives nothing, never an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_types.h"

namespace korval::upload {

// Optional "+" or "-" then decimal digits only, within the signed 64-bit
// range; anything else (empty, a lone sign, spaces, overflow) is nothing.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

// A JSON integer within the signed 64-bit range, or a string that is one
// after trimming white space; a number with fraction or exponent (even 3.0)
// is nothing.
std::optional<std::int64_t> json_i64_field(const Json& object, std::string_view key);

// The member of `data` when it is a non-empty string.
std::optional<std::string> data_string_field(const Json& reply, std::string_view key);

// The member when it is a string, else nothing.
std::optional<std::string> string_member(const Json& object, std::string_view key);

// The member when it is a JSON integer (no fraction, no exponent) that fits
// a signed 64-bit integer.
std::optional<std::int64_t> integer_member(const Json& object, std::string_view key);

}  // namespace korval::upload
