#pragma once
// Reading a studio-server reply body as JSON. Replies nested deeper than
// kMaxJsonDepth are refused as not JSON rather than risk the stack on a
// hostile or broken reply. A body that is no JSON fails with the reader's
// fault and a quoted excerpt of the body, worded per endpoint family.
#include <cstddef>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace korval::studio_server {

inline constexpr int kMaxJsonDepth = 128;

// The text's first `limit` bytes, cut back to a character boundary.
std::string_view utf8_excerpt(std::string_view text, std::size_t limit);

// The whole text as one JSON value, or the reader's fault alone ("parse
// error at line 1, column 1: ..." without the library's bracketed tag).
Result<Json> parse_json_text(std::string_view text);

// The reply of the account, pack and music endpoints, or "JSON: {fault} |
// {the text, or its first 300 bytes cut back to a character boundary}".
Result<Json> parse_reply_json(std::string_view text);

}  // namespace korval::studio_server
