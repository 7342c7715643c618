#pragma once
// What may go into a request line and its headers. A value that breaks these
// rules would let text from the page or a server forge further headers, so
// such a request is refused before it is sent.
#include <string>
#include <string_view>

namespace korval::http {

bool header_name_equals(std::string_view a, std::string_view b);
// A header name is an HTTP token.
bool is_valid_header_name(std::string_view name);
// Visible ASCII, blanks, tabs and bytes of 0x80 and above; no CR, LF, NUL or
// other control characters.
bool is_valid_header_value(std::string_view value);
// "type/subtype" of two tokens, then nothing or parameters after blanks or a
// ";", with no control characters anywhere.
bool is_valid_media_type(std::string_view type);

// The URL as it goes out: blanks and bytes outside ASCII after the host are
// percent-encoded. Empty when the URL is no absolute http or https URL with
// a host, or holds control characters.
std::string normalize_request_url(std::string_view url);

}  // namespace korval::http
