#pragma once
// The WHATWG Encoding Standard's labels and the encodings they name.
#include <string_view>

namespace korval::http {

enum class EncodingFamily {
  Utf8,
  Utf16Le,
  Utf16Be,
  Replacement,  // every non-empty input decodes to one U+FFFD
  UserDefined,  // x-user-defined: 0x80..0xFF map to U+F780..U+F7FF
  Iconv,        // decoded by the system's converter under iconv_name
};

struct Encoding {
  std::string_view name;  // the standard's name, e.g. "GBK"
  EncodingFamily family = EncodingFamily::Utf8;
  std::string_view iconv_name;  // for EncodingFamily::Iconv
};

// The encoding a label names (ASCII white space trimmed, case ignored), or
// nullptr when it is no label of the standard.
const Encoding* encoding_for_label(std::string_view label);

}  // namespace korval::http
