/*
 * Flattens a JSON object into name and text pairs for a form, dropping members that have no scalar
 * text.
 */
#include "upload/form_text_parts.h"

#include <algorithm>

namespace korval::upload {

std::optional<std::string> form_field_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "1" : "0";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value.dump();
    default: return std::nullopt;
  }
}

std::vector<std::pair<std::string, std::string>> object_text_parts(
    const Json& object, const std::vector<std::string_view>& skip) {
  std::vector<std::pair<std::string, std::string>> parts;
  // Null, a list or a scalar gives no parts rather than an error.
  if (!object.is_object()) return parts;
  // The generic JSON object iterates in ascending byte order of the names.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(skip.begin(), skip.end(), it.key()) != skip.end()) continue;
    // An empty string still makes a part: {"a":true,"b":null,"c":""} gives a="1" and c="".
    if (auto text = form_field_text(it.value())) parts.emplace_back(it.key(), std::move(*text));
  }
  return parts;
}

}  // namespace korval::upload
