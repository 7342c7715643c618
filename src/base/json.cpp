#include "base/json.h"

#include <algorithm>

#include <fmt/format.h>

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
  return Json::parse(text, nullptr, false);
}

}  // namespace korval
