/*
 * Decodes UTF-8 one code point at a time, and builds lower-casing and word splitting on that
 * decoder. Malformed input is not rejected: a byte that starts no complete sequence comes back
 * alone, marked invalid, and the callers copy it through. The only shared state is a locale
 * created on first use and kept for the whole run.
 */
#include "sample_lib/sample_text.h"

#include "base/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace korval::sample_lib {
namespace {

locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

CodePoint next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the number of continuation bytes; 4 marks a byte that cannot
  // lead. For C3 A9, extra is 1, the mask 0x1F leaves 3, and (3 << 6) | 0x29 gives 0xE9.
  std::size_t extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 4;
  if (extra == 0 || extra == 4 || i + extra >= s.size()) {
    ++i;
    return {b, extra == 0};
  }
  char32_t cp = b & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh by
      // the next call.
      ++i;
      return {b, false};
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return {cp, true};
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto [cp, valid] = next_code_point(s, i);
    if (!valid) {
      out += static_cast<char>(cp);  // a stray byte stays as it was
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    } else if (cp == 0x130) {
      out += "i\xCC\x87";  // capital I with dot: i followed by the combining dot
    } else {
      locale_t loc = utf8_locale();
      // Without the locale, a non-ASCII letter keeps its case.
      auto lowered = loc != static_cast<locale_t>(nullptr) ? towlower_l(static_cast<wint_t>(cp), loc) : cp;
      append_utf8(out, static_cast<char32_t>(lowered));
    }
  }
  return out;
}

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    auto [cp, valid] = next_code_point(s, i);
    if (valid && is_white_space(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is cleared before the next word.
      word.clear();
    } else {
      word.append(s.substr(start, i - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace korval::sample_lib
