#pragma once
// Builds ID3v2 tags byte by byte, so each reader rule can be shown on a tag
// that breaks exactly that rule.
#include <cstdint>
#include <string>
#include <vector>

namespace korval::testing {

using Blob = std::vector<std::uint8_t>;

inline Blob blob(const std::string& s) { return Blob(s.begin(), s.end()); }
inline Blob operator+(Blob a, const Blob& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Blob syncsafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}
inline Blob be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
inline Blob le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// A text frame body: encoding byte, then the bytes as given.
inline Blob text_body(const std::string& bytes, std::uint8_t encoding = 3) {
  return Blob{encoding} + blob(bytes);
}

// One frame in the layout of the given major version.
inline Blob frame(int version, const std::string& id, const Blob& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  Blob header = blob(id);
  if (version == 2) {
    header = header + Blob{static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n)};
  } else {
    header = header + (version == 4 ? syncsafe(n) : be32(n)) + Blob{0, 0};
  }
  return header + body;
}

// A whole tag: header with the syncsafe size of everything after it.
inline Blob tag(int version, const Blob& after_header, std::uint8_t flags = 0) {
  return Blob{'I', 'D', '3', static_cast<std::uint8_t>(version), 0, flags} +
         syncsafe(static_cast<std::uint32_t>(after_header.size())) + after_header;
}

// Unsynchronisation as a tagger writes it: 0x00 after every 0xFF.
inline Blob unsynchronise(const Blob& in) {
  Blob out;
  for (std::uint8_t b : in) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0x00);
  }
  return out;
}

}  // namespace korval::testing
