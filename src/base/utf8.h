#pragma once
// UTF-8 checks and repairs.
#include <string>
#include <string_view>

namespace korval {

bool is_valid_utf8(std::string_view s);
// Appends one code point (surrogates and values past U+10FFFF are the
// caller's to avoid) in UTF-8.
void append_utf8(std::string& out, char32_t cp);
// Invalid sequences become U+FFFD (maximal subpart rule, as the WHATWG decoder).
std::string to_valid_utf8(std::string_view s);
// The last `count` characters (code points) of `text`, invalid UTF-8 replaced:
// the end of a tool's error output shown to the user.
std::string last_characters(std::string_view text, std::size_t count);

}  // namespace korval
