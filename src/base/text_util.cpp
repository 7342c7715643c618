/*
 * Works on text as UTF-8 bytes, with no locale involved: trimming, lower-casing, a suffix test and
 * shortening for error texts. Trimming returns a view into the caller's buffer, so that buffer
 * must outlive the result, while lowering and quoting build new strings. The suffix test lowers
 * both sides first and so ignores case for A to Z alone.
 */
#include "base/text_util.h"

#include <array>

namespace korval {
namespace {

// UTF-8 forms of the Unicode White_Space characters above ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view s) {
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    if (is_ascii_space(s.front())) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    if (is_ascii_space(s.back())) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    // A wide space is matched as a whole sequence, so a character that merely shares its last byte
    // is kept.
    for (auto w : kWideSpaces) {
      if (s.substr(0, w.size()) == w) {
        s.remove_prefix(w.size());
        changed = true;
        break;
      }
      if (s.size() >= w.size() && s.substr(s.size() - w.size()) == w) {
        s.remove_suffix(w.size());
        changed = true;
        break;
      }
    }
  }
  return s;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  // Keeps the subtraction below from wrapping round.
  if (suffix.size() > s.size()) return false;
  return ascii_lower(s.substr(s.size() - suffix.size())) == ascii_lower(suffix);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string quoted_argument(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each byte that is no continuation byte (10xxxxxx) begins a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Reached only when one more character begins after max_chars of them. With max_chars 2, "a语b"
    // stops at byte 4 and gives "a语…", while "a语" comes back whole.
    if (chars == max_chars) return std::string(text.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(text);
}

}  // namespace korval
