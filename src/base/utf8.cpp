/*
 * Checks, repairs and writes UTF-8. The checking and repairing loops both step through the text
 * with sequence_at, which judges one sequence at a time: the check stops at the first bad one, the
 * repair puts U+FFFD in its place and goes on. Taking the last characters repairs the text first,
 * so that it can count lead bytes backwards.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace korval {
namespace {

// Length of the valid sequence at s[i], or 0 with `bad` set to the number of
// bytes that form the maximal invalid subpart.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) return 1;
  std::size_t need = 0;
  // These bounds apply to the second byte only. E0 needs A0 or more and F0 needs 90 or more, which
  // shuts out overlong forms; ED stops at 9F to exclude surrogates, and F4 at 8F to stay within
  // U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    need = 1;
  else if (c == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if (c >= 0xE1 && c <= 0xEC)
    need = 2;
  else if (c == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (c >= 0xEE && c <= 0xEF)
    need = 2;
  else if (c == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3)
    need = 3;
  else if (c == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    std::uint8_t d = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      // The byte that failed is not counted, so the caller reads it again as a possible start. In
      // E2 82 41 the third byte fails at k = 2: two bytes are bad and the "A" survives.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example U+20AC gives E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Paths and record texts are mostly ASCII: eight such bytes are passed
    // over with one test instead of one sequence each.
    if (i + 8 <= s.size()) {
      std::uint64_t word = 0;
      // Copied because the address may not be aligned for a 64-bit read. Byte order does not
      // matter, as the mask is the same for each byte.
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t bad = 0;
    std::size_t n = sequence_at(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    std::size_t n = sequence_at(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // At least 1 whenever n is 0, so the loop moves on.
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string last_characters(std::string_view text, std::size_t count) {
  const std::string valid = to_valid_utf8(text);
  std::size_t start = valid.size();
  std::size_t seen = 0;
  // A count of 0 gives an empty string, and one larger than the text gives all of it.
  while (start > 0 && seen < count) {
    --start;
    // A continuation byte belongs to the character that starts before it.
    if ((static_cast<unsigned char>(valid[start]) & 0xC0) != 0x80) ++seen;
  }
  return valid.substr(start);
}

}  // namespace korval
