/*
 * Guards the reading of JSON from outside and words the values that error texts name. Both the
 * fault finder and the parser look for a NUL byte before the library sees the text.
 */
#include "base/json.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text_util.h"

namespace korval {

std::optional<std::string> nul_byte_fault(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view before = text.substr(0, at);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
  return fmt::format("parse error at line {}, column {}: a NUL byte (U+0000) is no part of JSON text", line,
                     column);
}

Json parse_outside_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  // No callback and no exceptions: malformed text comes back as a discarded value, which callers
  // must test for.
  return Json::parse(text, nullptr, false);
}

std::string json_value_description(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: {
      const Json quoted(quoted_argument(v.get_ref<const std::string&>()));
      // Dumping adds the quotes and escapes; `replace` keeps invalid UTF-8 from throwing while an
      // error is being worded.
      return fmt::format("string {}", quoted.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace korval
