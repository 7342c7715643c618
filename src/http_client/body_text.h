#pragma once
// Reply bodies as text, decoded the way browsers decode them (the WHATWG
// Encoding Standard): the charset of the Content-Type picks the encoding,
// a byte-order mark overrides it and is dropped, and bytes that do not
// decode become U+FFFD. Unknown or missing labels mean UTF-8.
#include <string>
#include <string_view>

namespace korval::http {

std::string decode_body_text(std::string_view body, std::string_view content_type);

// The "charset" parameter of a Content-Type value, unquoted; empty when none.
std::string charset_of(std::string_view content_type);

}  // namespace korval::http
