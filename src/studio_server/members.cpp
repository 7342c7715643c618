/*
 * Reads single members out of parsed JSON without throwing on a missing or mistyped one. The typed
 * readers go through one lookup that yields JSON null for whatever is not there, so each needs
 * only a type check. Integers may also arrive as text, which a strict decimal parser handles.
 */
#include "studio_server/members.h"

#include <charconv>
#include <limits>

#include "base/text_util.h"

namespace korval::studio_server {

const Json& member(const Json& value, std::string_view key) {
  // Static, so the reference returned for a missing member stays valid; a found member's reference
  // lives only as long as `value`.
  static const Json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::optional<std::string> string_member(const Json& value, std::string_view key) {
  const Json& v = member(value, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::string text_member(const Json& value, std::string_view key) {
  return string_member(value, key).value_or(std::string());
}

std::optional<std::int64_t> integer_member(const Json& value, std::string_view key) {
  const Json& v = member(value, key);
  // The library's is_number_integer is also true for unsigned values, so these go first:
  // 9223372036854775808 would otherwise turn negative instead of giving nothing.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> bool_member(const Json& value, std::string_view key) {
  const Json& v = member(value, key);
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Only one sign was removed, so "+-5" still has a "-" here and is refused.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: "-9223372036854775808" has the magnitude kMax + 1,
  // which cannot be cast and then negated, so the minimum is returned directly.
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> integer_or_text_member(const Json& value, std::string_view key) {
  if (auto n = integer_member(value, key)) return n;
  if (auto s = string_member(value, key)) return parse_i64_text(trim_unicode_whitespace(*s));
  return std::nullopt;
}

// An empty string counts as absent here, unlike in string_member.
std::optional<std::string> data_string_field(const Json& reply, std::string_view key) {
  auto s = string_member(member(reply, "data"), key);
  if (!s || s->empty()) return std::nullopt;
  return s;
}

}  // namespace korval::studio_server
