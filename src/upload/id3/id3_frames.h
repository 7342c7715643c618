#pragma once
// Readers of single ID3v2 frame bodies. Every read stays inside the body it
// is given; bad data gives an empty text or nothing, never an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korval::upload {

using ByteView = std::span<const std::uint8_t>;

// The 28-bit syncsafe integer at `pos` (top bit of each byte dropped), or
// nothing when fewer than four bytes remain.
std::optional<std::uint32_t> syncsafe_u28(ByteView bytes, std::size_t pos);

// The first value of a text frame (encoding byte first), trimmed.
std::string decode_id3_text(ByteView body);

// The comment text of a "COMM"/"COM" body, without language and description.
std::optional<std::string> read_comment_frame(ByteView body);

struct ApicPicture {
  std::string mime;
  ByteView data;  // points into the frame body
};
// The MIME type and picture bytes of an "APIC" body.
std::optional<ApicPicture> read_apic_frame(ByteView body);

// The first run of four ASCII digits that starts at the first digit, or "".
std::string extract_year(std::string_view text);

// Removes unsynchronisation: every 0x00 that directly follows 0xFF is dropped.
void append_deunsynchronised(ByteView in, std::vector<std::uint8_t>& out);

}  // namespace korval::upload
