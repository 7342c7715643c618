/*
 * Picks single members out of JSON objects and hands them on only when type and range fit. Every
 * reader that takes an object goes through one private lookup, and the most lenient one tries an
 * integer first, then a string run through the text parser. A misfit at any stage becomes an empty
 * optional, so callers can chain readers without checking the object's shape first.
 */
#include "upload/json_fields.h"

#include <charconv>
#include <limits>

#include "base/text_util.h"

namespace korval::upload {
namespace {

// The pointer leads into `object` and is good only while that object lives unchanged. A member
// holding JSON null is still found; the callers' type checks turn it away.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // With one sign already gone, a second one stops here, so "+-5" is nothing.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive: "-9223372036854775808" has
    // magnitude kMax + 1, which cannot be negated as a signed value, so the minimum is returned
    // directly.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> integer_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  // This test must come first, because is_number_integer() is also true for unsigned values, and
  // 9223372036854775808 would then be read as a signed number without the range check.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> json_i64_field(const Json& object, std::string_view key) {
  if (auto n = integer_member(object, key)) return n;
  if (auto s = string_member(object, key)) return parse_i64_text(trim_unicode_whitespace(*s));
  return std::nullopt;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> data_string_field(const Json& reply, std::string_view key) {
  const Json* data = member(reply, "data");
  if (data == nullptr) return std::nullopt;
  auto s = string_member(*data, key);
  if (!s || s->empty()) return std::nullopt;
  return s;
}

}  // namespace korval::upload
