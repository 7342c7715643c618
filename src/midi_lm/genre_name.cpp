/*
 * Turns typed text into a folder name: the text is trimmed and made valid UTF-8, then decoded one
 * code point at a time, and each is copied, replaced by an underscore or dropped. The decoder does
 * not check sequences itself, so it depends on that repair coming first. Different texts can give
 * the same name, as "a b" and "a_b" do.
 */
#include "midi_lm/genre_name.h"

#include <locale.h>
#include <wctype.h>

#include <cstddef>

#include "base/text_util.h"
#include "base/utf8.h"

namespace korval::midi_lm {
namespace {

constexpr std::size_t kMaxGenreChars = 40;

// glibc's C.UTF-8 carries the Unicode letter and digit classes, whatever
// locale the program itself runs in.
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
  locale_t loc = unicode_ctype();
  return loc != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
}

// Decodes one code point of valid UTF-8 at `i` and moves past it.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte tells how many bytes follow: 0xE6 is below 0xF0, so two do, and its low four
  // bits start the value.
  int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

}  // namespace

Result<std::string> check_genre_name(const std::string& text) {
  const std::string trimmed = to_valid_utf8(trim_unicode_whitespace(text));
  if (trimmed.empty()) return Err("请填写流派名");
  std::string out;
  std::size_t kept = 0;
  // The limit counts kept code points, not bytes: 40 ideographs take 120 bytes.
  for (std::size_t i = 0; i < trimmed.size() && kept < kMaxGenreChars;) {
    const char32_t cp = next_code_point(trimmed, i);
    if (cp == ' ') {
      out += '_';
    } else if (cp == '-' || cp == '_' || cp == 0x00B7 || is_letter_or_digit(cp)) {
      append_utf8(out, cp);
    } else {
      continue;
    }
    ++kept;
  }
  if (out.empty()) return Err("流派名无效");
  return out;
}

}  // namespace korval::midi_lm
