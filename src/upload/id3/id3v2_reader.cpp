#include "upload/id3/id3v2_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/base64.h"
#include "base/utf8.h"

namespace korval::upload {
namespace {

enum class FrameKind { Text, Year, Comment, Picture };

struct FrameRule {
  std::string_view id;
  std::string Id3Tags::*field;
  FrameKind kind;
};

// Three-letter identifiers are the 2.2 names, four-letter ones the 2.3/2.4
// names; an identifier is looked up by its length, whatever the tag's
// version says, so one table holds both columns.
constexpr std::array<FrameRule, 26> kFrameRules = {{
    {"TIT2", &Id3Tags::title, FrameKind::Text},        {"TT2", &Id3Tags::title, FrameKind::Text},
    {"TPE1", &Id3Tags::artist, FrameKind::Text},       {"TP1", &Id3Tags::artist, FrameKind::Text},
    {"TPE2", &Id3Tags::album_artist, FrameKind::Text}, {"TP2", &Id3Tags::album_artist, FrameKind::Text},
    {"TALB", &Id3Tags::album, FrameKind::Text},        {"TAL", &Id3Tags::album, FrameKind::Text},
    {"TYER", &Id3Tags::year, FrameKind::Year},         {"TDRC", &Id3Tags::year, FrameKind::Year},
    {"TYE", &Id3Tags::year, FrameKind::Year},          {"TCON", &Id3Tags::genre, FrameKind::Text},
    {"TCO", &Id3Tags::genre, FrameKind::Text},         {"TPUB", &Id3Tags::label, FrameKind::Text},
    {"TPB", &Id3Tags::label, FrameKind::Text},         {"TBPM", &Id3Tags::bpm, FrameKind::Text},
    {"TBP", &Id3Tags::bpm, FrameKind::Text},           {"TKEY", &Id3Tags::key, FrameKind::Text},
    {"TKE", &Id3Tags::key, FrameKind::Text},           {"TSRC", &Id3Tags::isrc, FrameKind::Text},
    {"TRC", &Id3Tags::isrc, FrameKind::Text},          {"COMM", &Id3Tags::comment, FrameKind::Comment},
    {"COM", &Id3Tags::comment, FrameKind::Comment},    {"TRCK", &Id3Tags::track_number, FrameKind::Text},
    {"TRK", &Id3Tags::track_number, FrameKind::Text},  {"APIC", &Id3Tags::cover_base64, FrameKind::Picture},
}};

const FrameRule* find_rule(std::string_view id) {
  for (const auto& rule : kFrameRules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

std::uint32_t be_u32(ByteView b, std::size_t pos) {
  return std::uint32_t{b[pos]} << 24 | std::uint32_t{b[pos + 1]} << 16 | std::uint32_t{b[pos + 2]} << 8 |
         b[pos + 3];
}

std::uint32_t le_u32(ByteView b, std::size_t pos) {
  return std::uint32_t{b[pos + 3]} << 24 | std::uint32_t{b[pos + 2]} << 16 | std::uint32_t{b[pos + 1]} << 8 |
         b[pos];
}

// The identifier's bytes without trailing NULs. Read as text, bytes that are
// no UTF-8 would become U+FFFD, which no identifier of the table holds, so
// the raw bytes find the same rule without a text being made per frame.
std::string_view frame_identifier(ByteView area, std::size_t pos, std::size_t len) {
  std::string_view raw(reinterpret_cast<const char*>(area.data() + pos), len);
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  return raw;
}

// Whether a frame ending at `end` leaves the area where a tag may go on:
// at its end, at padding (zero bytes to the end) or at the next frame's
// identifier (four capital letters or digits).
bool ends_at_frame_boundary(ByteView area, std::uint64_t end) {
  if (end > area.size()) return false;
  const ByteView rest = area.subspan(static_cast<std::size_t>(end));
  if (rest.empty()) return true;
  if (rest[0] == 0) return std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
  if (rest.size() < 4) return false;
  return std::all_of(rest.begin(), rest.begin() + 4,
                     [](std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); });
}

// A 2.4 frame's size. Some encoders write 2.4 sizes as plain 32-bit numbers,
// as in 2.3; read as syncsafe, a large frame's size then ends inside its own
// body and every later frame is lost. The plain reading is taken only where
// the syncsafe one leads to no frame or padding and the plain one does, as
// the widely used readers do.
std::uint64_t v24_frame_size(ByteView area, std::size_t pos) {
  const std::uint64_t syncsafe = *syncsafe_u28(area, pos + 4);
  const std::uint64_t plain = be_u32(area, pos + 4);
  if (plain == syncsafe) return syncsafe;
  const std::uint64_t body_at = pos + 10;
  if (!ends_at_frame_boundary(area, body_at + syncsafe) && ends_at_frame_boundary(area, body_at + plain))
    return plain;
  return syncsafe;
}

// The frame's body as its 2.4 format flags store it: a data-length
// indicator (0x01) comes first and is skipped; unsynchronisation (0x02 on
// the frame, or the tag's flag, which covers every frame) is removed.
ByteView v24_frame_body(ByteView stored, std::uint8_t format_flags, bool tag_unsynchronised,
                        std::vector<std::uint8_t>& copy) {
  if ((format_flags & 0x01) != 0) stored = stored.subspan(std::min<std::size_t>(4, stored.size()));
  if (!tag_unsynchronised && (format_flags & 0x02) == 0) return stored;
  copy.clear();
  append_deunsynchronised(stored, copy);
  return copy;
}

void apply_frame(const FrameRule& rule, ByteView body, Id3Tags& tags) {
  std::string& field = tags.*rule.field;
  switch (rule.kind) {
    case FrameKind::Text: set_tag_if_empty(field, decode_id3_text(body)); break;
    case FrameKind::Year:
      // A year frame that holds no usable year leaves room for the next one.
      if (field.empty()) field = extract_year(decode_id3_text(body));
      break;
    case FrameKind::Comment:
      if (auto text = read_comment_frame(body)) set_tag_if_empty(field, *text);
      break;
    case FrameKind::Picture:
      if (!field.empty()) break;
      if (auto pic = read_apic_frame(body)) {
        // Encoded straight into the field: a cover is most of a tag's bytes.
        field.reserve(5 + pic->mime.size() + 8 + 4 * ((pic->data.size() + 2) / 3) + 1);
        field.append("data:").append(pic->mime).append(";base64,");
        base64_append(field, pic->data.data(), pic->data.size());
      }
      break;
  }
}

}  // namespace

void read_id3v2_tag(ByteView bytes, Id3Tags& tags) {
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) return;
  const std::uint8_t version = bytes[3];
  const std::uint8_t flags = bytes[5];
  const bool unsynchronised = (flags & 0x80) != 0;
  const bool extended_or_compressed = (flags & 0x40) != 0;
  const std::uint64_t tag_size = *syncsafe_u28(bytes, 6);

  if (version == 2 && extended_or_compressed) return;  // 2.2 compression has no defined method

  std::uint64_t frames_at = 10;
  if (extended_or_compressed && bytes.size() >= 14) {
    // The 2.4 extended-header size counts itself; the 2.3 one does not.
    frames_at =
        version == 4 ? 10 + std::uint64_t{*syncsafe_u28(bytes, 10)} : 14 + std::uint64_t{be_u32(bytes, 10)};
  }
  const std::uint64_t tag_end = std::min<std::uint64_t>(10 + tag_size, bytes.size());
  if (frames_at >= tag_end) return;

  ByteView stored = bytes.subspan(frames_at, tag_end - frames_at);
  // The area is copied only where unsynchronisation must be undone first.
  std::vector<std::uint8_t> area;
  if (unsynchronised && version != 4) append_deunsynchronised(stored, area);

  const std::size_t header_len = version == 2 ? 6 : 10;
  const std::size_t id_len = version == 2 ? 3 : 4;
  std::vector<std::uint8_t> frame_copy;
  ByteView view = unsynchronised && version != 4 ? ByteView(area) : stored;
  for (std::size_t pos = 0; pos + header_len <= view.size();) {
    const std::string_view id = frame_identifier(view, pos, id_len);
    if (id.empty()) break;  // padding
    std::uint64_t size = 0;
    if (version == 2) {
      size = std::uint64_t{view[pos + 3]} << 16 | std::uint64_t{view[pos + 4]} << 8 | view[pos + 5];
    } else if (version == 4) {
      size = v24_frame_size(view, pos);
    } else {
      size = be_u32(view, pos + 4);
    }
    if (size == 0) break;
    const std::uint64_t body_at = pos + header_len;
    if (size > view.size() - body_at) break;  // a frame running past the tag is not read

    if (const FrameRule* rule = find_rule(id)) {
      ByteView body = view.subspan(body_at, size);
      if (version == 4) body = v24_frame_body(body, view[pos + 9], unsynchronised, frame_copy);
      apply_frame(*rule, body, tags);
    }
    pos = body_at + size;
  }
}

void find_id3_tag(ByteView bytes, Id3Tags& tags) {
  const std::size_t start = bytes.size() > kId3TailSearchBytes ? bytes.size() - kId3TailSearchBytes : 0;
  static constexpr std::string_view kMagic = "ID3";
  const auto* first = reinterpret_cast<const char*>(bytes.data());
  std::string_view hay(first, bytes.size());
  for (std::size_t at = hay.find(kMagic, start); at != std::string_view::npos && at + 10 <= bytes.size();
       at = hay.find(kMagic, at + 1)) {
    if (bytes[at + 3] < 5) {
      read_id3v2_tag(bytes.subspan(at), tags);
      return;
    }
  }
}

void read_riff_id3_chunks(ByteView bytes, Id3Tags& tags) {
  if (bytes.size() < 20 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return;
  std::uint64_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::uint64_t size = le_u32(bytes, pos + 4);
    const std::uint64_t data_at = pos + 8;
    const std::uint64_t data_end = data_at + size;
    const std::uint64_t cut_end = std::min<std::uint64_t>(data_end, bytes.size());
    const bool is_id3 =
        std::memcmp(bytes.data() + pos, "id3 ", 4) == 0 || std::memcmp(bytes.data() + pos, "ID3 ", 4) == 0;
    if (is_id3 && cut_end > data_at) read_id3v2_tag(bytes.subspan(data_at, cut_end - data_at), tags);
    pos = data_end + (data_end % 2);
  }
}

}  // namespace korval::upload
