#pragma once
// How JSON values become the form text parts the music requests send.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_types.h"

namespace korval::upload {

// A scalar as a form field: a string as it is, an integer in decimal, other
// numbers in the shortest form that reads back the same, true "1", false
// "0"; null, lists and objects give nothing.
std::optional<std::string> form_field_text(const Json& value);

// One text part per member of an object, in ascending byte order of the
// names, leaving out the named members and members that give no text.
std::vector<std::pair<std::string, std::string>> object_text_parts(const Json& object,
                                                                   const std::vector<std::string_view>& skip);

}  // namespace korval::upload
