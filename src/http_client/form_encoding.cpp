/*
 * Writes text and name/value fields in form encoding, byte by byte, so the caller's character
 * encoding is kept.
 */
#include "http_client/form_encoding.h"

namespace korval::http {

std::string form_urlencode(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: byte 0xE9 gives "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string encode_form(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& f : fields) {
    // A field adds at least "=", so even an empty first field gets its separator.
    if (!out.empty()) out += '&';
    out += form_urlencode(f.name);
    out += '=';
    out += form_urlencode(f.value);
  }
  return out;
}

}  // namespace korval::http
