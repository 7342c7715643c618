#pragma once
// Standard Base64 (RFC 4648, padded, no line breaks).
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace korval {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
// Appends the encoding to `out`, which grows once to its final size.
void base64_append(std::string& out, const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const Bytes& b) { return base64_encode(b.data(), b.size()); }
inline std::string base64_encode(std::string_view s) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// nullopt unless the text is canonical padded Base64.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace korval
