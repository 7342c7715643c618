#pragma once
// JSON text written into room made once.
#include <cstddef>
#include <string>

#include "base/json.h"

namespace korval {

// `value` written as JSON text, as OJson::dump() writes it (and failing as
// it does, on text that is no UTF-8), into room made once for its whole
// length: an answer of a long list grew by doubling, copied each time and
// holding up to twice its length at the end.
std::string write_json_text(const OJson& value);

// The length of `value`'s JSON text, short by the escapes its strings need.
std::size_t json_text_length(const OJson& value);

}  // namespace korval
