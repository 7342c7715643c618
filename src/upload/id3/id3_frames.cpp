/*
 * Decodes the bodies of single ID3v2 frames into UTF-8 text or picture bytes, and undoes the size
 * and unsynchronisation coding around them. A text's leading encoding byte picks its decoder; each
 * decoder stops at the first NUL, and the result is then repaired and trimmed. Comment and picture
 * frames first look for a terminator as wide as the encoding's units, and comments then reuse the
 * text decoder. Nothing is kept between calls.
 */
#include "upload/id3/id3_frames.h"

#include <algorithm>

#include "base/text_util.h"
#include "base/utf8.h"

namespace korval::upload {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_latin1(ByteView text) {
  std::string out;
  out.reserve(text.size());
  for (std::uint8_t b : text) {
    if (b == 0) break;
    // Latin-1 bytes equal the first 256 code points, so no table is needed.
    append_utf8(out, b);
  }
  return out;
}

std::string decode_utf8(ByteView text) {
  auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
  std::string_view raw(reinterpret_cast<const char*>(text.data()),
                       static_cast<std::size_t>(end - text.begin()));
  return to_valid_utf8(raw);
}

std::string decode_utf16(ByteView text, bool big_endian) {
  std::string out;
  out.reserve(text.size());
  char32_t pending_high = 0;
  // An odd byte at the end is ignored.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    char32_t unit =
        big_endian ? (char32_t{text[i]} << 8 | text[i + 1]) : (char32_t{text[i + 1]} << 8 | text[i]);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Two high halves in a row: the first is lost and becomes U+FFFD, the second waits for its
      // partner.
      if (pending_high != 0) append_utf8(out, kReplacement);
      pending_high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pending_high != 0) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
        pending_high = 0;
      } else {
        append_utf8(out, kReplacement);
      }
      continue;
    }
    if (pending_high != 0) {
      append_utf8(out, kReplacement);
      pending_high = 0;
    }
    append_utf8(out, unit);
  }
  // The text ended, or met a NUL, between the halves of a pair.
  if (pending_high != 0) append_utf8(out, kReplacement);
  return out;
}

// Taggers that write UTF-8 bytes into a Latin-1 frame leave one character per
// byte; folding each character back to its low byte recovers the text when
// that gives valid UTF-8 with at least one multi-byte sequence.
std::string repair_single_byte_utf8(const std::string& decoded) {
  std::string folded;
  folded.reserve(decoded.size());
  bool high = false;
  for (std::size_t i = 0; i < decoded.size();) {
    auto lead = static_cast<std::uint8_t>(decoded[i]);
    // `decoded` comes from the decoders above, so its lead bytes alone tell each sequence's
    // length.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len && i + k < decoded.size(); ++k)
      cp = (cp << 6) | (static_cast<std::uint8_t>(decoded[i + k]) & 0x3F);
    // "é" stored as C3 A9 was decoded to U+00C3 U+00A9; the low bytes give C3 A9 again.
    auto byte = static_cast<std::uint8_t>(cp & 0xFF);
    // Without this flag U+4E2D would fold to 0x2D, which is valid UTF-8, and the character would
    // turn into "-".
    high = high || byte >= 0x80;
    folded += static_cast<char>(byte);
    i += len;
  }
  if (high && is_valid_utf8(folded)) {
    std::string_view trimmed = trim_unicode_whitespace(folded);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(trim_unicode_whitespace(decoded));
}

// Offset of the terminator of a text that starts at `start`, in the width
// the encoding uses, or nothing.
std::optional<std::size_t> find_terminator(ByteView body, std::size_t start, std::uint8_t encoding) {
  if (encoding == 1 || encoding == 2) {
    // Steps by whole units from `start`: in 41 00 00 01 the two middle zeros belong to different
    // characters and are no terminator.
    for (std::size_t i = start; i + 1 < body.size(); i += 2) {
      if (body[i] == 0 && body[i + 1] == 0) return i;
    }
    return std::nullopt;
  }
  for (std::size_t i = start; i < body.size(); ++i) {
    if (body[i] == 0) return i;
  }
  return std::nullopt;
}

std::size_t terminator_width(std::uint8_t encoding) { return encoding == 1 || encoding == 2 ? 2 : 1; }

}  // namespace

std::optional<std::uint32_t> syncsafe_u28(ByteView bytes, std::size_t pos) {
  // The first test keeps the subtraction from wrapping below zero.
  if (pos > bytes.size() || bytes.size() - pos < 4) return std::nullopt;
  // Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257.
  return (std::uint32_t{bytes[pos]} & 0x7F) << 21 | (std::uint32_t{bytes[pos + 1]} & 0x7F) << 14 |
         (std::uint32_t{bytes[pos + 2]} & 0x7F) << 7 | (std::uint32_t{bytes[pos + 3]} & 0x7F);
}

std::string decode_id3_text(ByteView body) {
  if (body.empty()) return {};
  std::string decoded;
  switch (body[0]) {
    case 1:
      if (body.size() < 3) return {};
      // The two bytes after the encoding are taken as the byte-order mark; anything but FE FF
      // means little-endian.
      decoded = decode_utf16(body.subspan(3), body[1] == 0xFE && body[2] == 0xFF);
      break;
    case 2: decoded = decode_utf16(body.subspan(1), true); break;
    case 3: decoded = decode_utf8(body.subspan(1)); break;
    // Encoding 0 and unknown values are both read as Latin-1.
    default: decoded = decode_latin1(body.subspan(1)); break;
  }
  return repair_single_byte_utf8(decoded);
}

std::optional<std::string> read_comment_frame(ByteView body) {
  if (body.size() < 4) return std::nullopt;
  const std::uint8_t encoding = body[0];
  // The description starts at 4, after the encoding byte and three language bytes. For 00 "eng" 00
  // "Hi" the terminator is at 4 and the text starts at 5.
  auto term = find_terminator(body, 4, encoding);
  if (!term) return std::nullopt;
  // The text goes through the same decoder as a text frame, so it needs the
  // encoding byte in front of it.
  std::vector<std::uint8_t> text;
  text.reserve(body.size() - *term);
  text.push_back(encoding);
  // A terminator is reported only when it lies wholly inside the body, so this may be empty but
  // never out of range.
  auto rest = body.subspan(*term + terminator_width(encoding));
  text.insert(text.end(), rest.begin(), rest.end());
  return decode_id3_text(text);
}

std::optional<ApicPicture> read_apic_frame(ByteView body) {
  if (body.size() <= 3) return std::nullopt;
  const std::uint8_t encoding = body[0];
  // The MIME type ends at a single zero byte whatever the encoding; only the description uses the
  // wider terminator.
  auto mime_end = std::find(body.begin() + 1, body.end(), std::uint8_t{0});
  if (mime_end == body.end()) return std::nullopt;
  const auto mime_len = static_cast<std::size_t>(mime_end - body.begin() - 1);
  std::string_view mime_raw(reinterpret_cast<const char*>(body.data() + 1), mime_len);
  std::string mime(trim_unicode_whitespace(to_valid_utf8(mime_raw)));
  const std::size_t picture_type_at = 1 + mime_len + 1;
  if (picture_type_at >= body.size()) return std::nullopt;
  auto term = find_terminator(body, picture_type_at + 1, encoding);
  if (!term) return std::nullopt;
  // For 00 "image/png" 00 03 00 the type byte is at 11, the empty description ends at 12 and the
  // picture starts at 13.
  const std::size_t data_at = *term + terminator_width(encoding);
  // Without picture bytes there must be no result, or the cover field would be filled and shut out
  // a later picture.
  if (data_at >= body.size()) return std::nullopt;
  // "-->" marks a linked picture; its URL bytes are passed on as they are.
  if (mime.empty() || mime == "-->") mime = "image/jpeg";
  return ApicPicture{std::move(mime), body.subspan(data_at)};
}

std::string extract_year(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto first = std::find_if(t.begin(), t.end(), is_digit);
  if (first == t.end()) return {};
  const auto at = static_cast<std::size_t>(first - t.begin());
  if (t.size() - at < 4) return {};
  std::string_view run = t.substr(at, 4);
  // UTF-8 continuation bytes are never ASCII digits, so testing bytes is
  // the same as testing characters here.
  if (!std::all_of(run.begin(), run.end(), is_digit)) return {};
  return std::string(run);
}

// Adds to `out` without clearing it, so a caller that reuses a buffer clears it first.
void append_deunsynchronised(ByteView in, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + in.size());
  bool after_ff = false;
  for (std::uint8_t b : in) {
    if (!(after_ff && b == 0x00)) out.push_back(b);
    // Follows the input, so only one zero goes per 0xFF: FF 00 00 becomes FF 00.
    after_ff = b == 0xFF;
  }
}

}  // namespace korval::upload
