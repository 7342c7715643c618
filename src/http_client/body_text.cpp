/*
 * Turns a reply body into UTF-8 text. decode_body_text first looks for a byte-order mark, and only
 * without one asks charset_of for the label that encoding_for_label maps to an encoding. The
 * encoding's family then picks a decoder: UTF-16 and user-defined are decoded by hand, while the
 * Iconv family goes through iconv. A decoder reports no error: bad input shows up as replacement
 * characters in the text.
 */
#include "http_client/body_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "http_client/encoding_labels.h"
#include "base/utf8.h"

namespace korval::http {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  auto unit_at = [&](std::size_t i) -> std::uint32_t {
    // The casts keep bytes from 0x80 up from turning negative where char is signed, which would
    // spoil the combined unit.
    auto a = static_cast<std::uint8_t>(in[i]), b = static_cast<std::uint8_t>(in[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    std::uint32_t u = unit_at(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < in.size()) {
        std::uint32_t low = unit_at(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // A pair joins into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Only the high surrogate is replaced. The unit after it is read afresh in the next round,
      // so D800 0041 gives U+FFFD and then "A".
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_utf8(out, u);
    }
  }
  if (i < in.size()) out += kReplacement;  // an odd byte at the end
  return out;
}

// ASCII bytes stay as they are and the upper half maps to the private use area: 0x80 becomes
// U+F780, 0xFF becomes U+F7FF.
std::string decode_user_defined(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    auto b = static_cast<std::uint8_t>(ch);
    if (b < 0x80)
      out += ch;
    else
      append_utf8(out, 0xF780 + (b - 0x80));
  }
  return out;
}

// windows-1252 gives the five bytes that glibc leaves undefined their C1
// code points, as the standard's index does.
bool is_c1_passthrough(const Encoding& e, std::uint8_t b) {
  return e.name == "windows-1252" && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
}

std::string decode_with_iconv(std::string_view in, const Encoding& e) {
  iconv_t cd = iconv_open("UTF-8", std::string(e.iconv_name).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return to_valid_utf8(in);
  std::string out;
  out.reserve(in.size() * 2 + 16);
  char buffer[16384];
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Saved at once, because the append below may allocate and change errno.
    const int err = errno;
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1)) break;
    // The output buffer is full. iconv has already moved src and src_left past what it converted,
    // so the next round carries on from there.
    if (err == E2BIG) continue;
    if (err == EILSEQ) {
      auto b = static_cast<std::uint8_t>(*src);
      if (is_c1_passthrough(e, b))
        append_utf8(out, b);
      else
        out += kReplacement;
      // Skips a single byte, so that the bytes after it get their own chance to decode; the reset
      // below makes iconv read them from its initial shift state.
      ++src;
      --src_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    // EINVAL: the input ends inside a sequence.
    out += kReplacement;
    break;
  }
  // Flush the shift state of stateful encodings (ISO-2022-JP).
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  iconv_close(cd);
  return to_valid_utf8(out);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An unquoted value is returned whole. A quoted one ends at its closing quote, or at the end of
// the text if there is none, and a backslash makes the next character literal.
std::string unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"') return std::string(v);
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] == '"') break;
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim_blanks(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && iequals(trim_blanks(param.substr(0, eq)), "charset")) {
      return unquote(trim_blanks(param.substr(eq + 1)));
    }
    // next counts from rest, which begins at semi + 1. In "text/html; a=b; charset=gbk" semi is 9
    // and next is 4, so the search moves on to the semicolon at 14.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  auto starts = [&](std::string_view bom) { return body.substr(0, bom.size()) == bom; };
  if (starts("\xEF\xBB\xBF")) return to_valid_utf8(body.substr(3));
  if (starts("\xFE\xFF")) return decode_utf16(body.substr(2), true);
  if (starts("\xFF\xFE")) return decode_utf16(body.substr(2), false);

  const Encoding* e = encoding_for_label(charset_of(content_type));
  if (e == nullptr) return to_valid_utf8(body);
  switch (e->family) {
    case EncodingFamily::Utf8: return to_valid_utf8(body);
    case EncodingFamily::Utf16Le: return decode_utf16(body, false);
    case EncodingFamily::Utf16Be: return decode_utf16(body, true);
    // Nothing of such a body is decoded: whatever its length, it becomes one U+FFFD, and an empty
    // body stays empty.
    case EncodingFamily::Replacement: return body.empty() ? std::string() : std::string(kReplacement);
    case EncodingFamily::UserDefined: return decode_user_defined(body);
    case EncodingFamily::Iconv: return decode_with_iconv(body, *e);
  }
  return to_valid_utf8(body);
}

}  // namespace korval::http
