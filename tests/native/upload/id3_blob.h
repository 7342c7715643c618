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

// A 2.4 frame with the size bytes and format flags (the second flag byte)
// given as they are to be stored.
inline Blob v24_frame(const std::string& id, const Blob& size, std::uint8_t format_flags, const Blob& body) {
  return blob(id) + size + Blob{0, format_flags} + body;
}

// A 2.4 tag as an encoder with a known fault writes it: every frame size a
// plain 32-bit number. Its picture frame of 36,074 bytes is stored as
// 00 00 8C EA, which read as syncsafe (1,642) ends inside the picture.
inline Blob plain_size_v24_tag() {
  Blob picture = Blob{0} + blob("image/jpeg") + Blob{0, 3, 0, 0xFF, 0xD8, 0xFF, 0xE0};
  for (std::uint32_t i = 0; picture.size() < 36074; ++i)
    picture.push_back(static_cast<std::uint8_t>(0x80 | ((i * 2654435761u) >> 24)));
  Blob frames;
  frames = frames + v24_frame("APIC", be32(36074), 0, picture);
  for (const auto& [id, text] : {std::pair{"TIT2", "Title"}, {"TPE1", "Artist"}, {"TALB", "Album"}}) {
    const Blob body = text_body(text);
    frames = frames + v24_frame(id, be32(static_cast<std::uint32_t>(body.size())), 0, body);
  }
  return tag(4, frames + Blob(256, 0));
}

// A 2.4 tag without the tag's unsynchronisation flag whose title frame has
// its own (0x02) and a data-length indicator (0x01): the UTF-16 title "Hi"
// with a byte-order mark, FF FE stored as FF 00 FE.
inline Blob frame_unsynchronised_v24_tag() {
  const Blob title = unsynchronise(Blob{1, 0xFF, 0xFE, 'H', 0, 'i', 0});
  return tag(4, v24_frame("TIT2", syncsafe(static_cast<std::uint32_t>(4 + title.size())), 0x03,
                          syncsafe(7) + title) +
                    v24_frame("TPE1", syncsafe(7), 0, text_body("Artist")) + Blob(64, 0));
}

}  // namespace korval::testing
