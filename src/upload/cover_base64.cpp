#include "upload/cover_base64.h"

#include <array>

namespace korval::upload {
namespace {

constexpr std::uint8_t kPad = 64;
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  t['='] = kPad;
  return t;
}
constexpr auto kTable = make_table();

bool is_skipped_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

Result<Bytes> decode_cover_base64(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::array<std::uint8_t, 4> group{};
  std::size_t filled = 0;
  for (char c : text) {
    if (is_skipped_space(c)) continue;
    const std::uint8_t v = kTable[static_cast<unsigned char>(c)];
    if (v == kInvalid) return Err("无效的封面 base64 数据");
    group[filled++] = v;
    if (filled < 4) continue;
    filled = 0;
    // A padding mark counts as 64 in the arithmetic and only the low 8 bits
    // of each byte are kept, so a mark inside the text never fails.
    out.push_back(static_cast<std::uint8_t>(group[0] * 4 + group[1] / 16));
    if (group[2] != kPad) out.push_back(static_cast<std::uint8_t>(group[1] * 16 + group[2] / 4));
    if (group[3] != kPad) out.push_back(static_cast<std::uint8_t>(group[2] * 64 + group[3]));
  }
  if (filled != 0) return Err("封面 base64 数据不完整");
  return out;
}

}  // namespace korval::upload
