/*
 * Derives what is known of a sample from the text of its path, without opening the audio.
 * analyze_sample splits the path, takes the last part without its extension as the stem and the
 * first part as the pack, and hands these to the helpers for type, key, tempo, loop kind and
 * genre. The type has to be settled before the loop kind, which falls back on it. A helper that
 * finds nothing answers with no value or "unknown", so one missing trait does not stop the others.
 */
#include "sample_lib/sample_analysis.h"

#include <array>
#include <limits>
#include <vector>

#include "sample_lib/sample_classify.h"
#include "sample_lib/sample_id.h"
#include "sample_lib/sample_text.h"

namespace korval::sample_lib {
namespace {

// Indexed by pitch class, 0 for C to 11 for B. Flats come out under their sharp name: "Db" gives 1
// and so "C#".
constexpr std::array<const char*, 12> kSharpNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                     "F#", "G",  "G#", "A",  "A#", "B"};

// Gives at least one part even for empty text, so callers may use front() and back() unchecked.
// "a//b" gives "a", "" and "b".
std::vector<std::string_view> split_keep_empty(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int32_t> natural_pitch_class(char upper) {
  switch (upper) {
    case 'C': return 0;
    case 'D': return 2;
    case 'E': return 4;
    case 'F': return 5;
    case 'G': return 7;
    case 'A': return 9;
    case 'B': return 11;
    default: return std::nullopt;
  }
}

// Only the black keys have a sharp or flat spelling here; E#, B#, Cb and Fb are no keys.
std::optional<std::int32_t> accidental_pitch_class(char upper, char accidental) {
  auto natural = natural_pitch_class(upper);
  if (!natural) return std::nullopt;
  std::int32_t pc = accidental == '#' ? *natural + 1 : *natural - 1;
  // Wraps both ends into 0 to 11: Cb is -1 and becomes 11, B# is 12 and becomes 0. Neither is a
  // black key, so both are refused below.
  pc = (pc + 12) % 12;
  for (std::int32_t black : {1, 3, 6, 8, 10}) {
    if (pc == black) return pc;
  }
  return std::nullopt;
}

std::optional<SampleKey> key_from_token(std::string_view token) {
  // An empty token stays true here and returns before token[0] is read.
  bool all_digits = true;
  for (char c : token) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return std::nullopt;

  char first = token[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  if (first < 'A' || first > 'G') return std::nullopt;

  std::int32_t pc = 0;
  std::size_t name_len = 1;
  if (token.size() > 1 && (token[1] == '#' || token[1] == 'b')) {
    auto black = accidental_pitch_class(first, token[1]);
    if (!black) return std::nullopt;
    pc = *black;
    name_len = 2;
  } else {
    // The letter is A to G by now and each of these has a pitch class, so the value is present.
    pc = *natural_pitch_class(first);
  }
  std::string rest = unicode_lower(token.substr(name_len));
  // "maj" also starts with "m" and has to be ruled out: "F#min" leaves "min" and is minor, "Amaj7"
  // leaves "maj7" and is major.
  bool minor = rest.starts_with("m") && !rest.starts_with("maj");
  return SampleKey{kSharpNames[static_cast<std::size_t>(pc)], pc, minor ? "minor" : "major"};
}

}  // namespace

std::string_view file_stem(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  // The last dot counts, so "kick.01.wav" gives "kick.01". A name whose one dot leads it, such as
  // ".hidden", stays whole instead of becoming empty.
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::optional<SampleKey> key_from_stem(std::string_view stem) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Runs one step past the end so the last token is closed too; the size test comes first and
  // guards stem[i].
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i == stem.size() || stem[i] == ' ' || stem[i] == '-' || stem[i] == '_') {
      if (i > start) tokens.push_back(stem.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last token that reads as a key wins: "A_Loop_Cm" gives C minor, not A major.
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (auto key = key_from_token(*it)) return key;
  }
  return std::nullopt;
}

// Expects lower-case text, as "bpm" is compared byte for byte. The first number that qualifies is
// the answer.
std::optional<std::int32_t> bpm_from_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_digit(text[i])) {
      ++i;
      continue;
    }
    std::int64_t value = 0;
    bool fits = true;
    while (i < text.size() && is_ascii_digit(text[i])) {
      // Once too large the value stops growing, so it cannot overflow 64 bits, while the remaining
      // digits are still consumed.
      if (fits) {
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) fits = false;
      }
      ++i;
    }
    // A number too long for the tempo field ends the search: a serial
    // number earlier in the path is taken as a sign that no tempo follows.
    if (!fits) return std::nullopt;
    std::size_t after = i;
    while (after < text.size()) {
      std::size_t next = after;
      auto [cp, valid] = next_code_point(text, next);
      if (!valid || !is_white_space(cp)) break;
      after = next;
    }
    // A number out of range or without "bpm" only moves the search on: "808 bpm 140bpm" gives 140.
    if (text.substr(after).starts_with("bpm") && value >= 40 && value <= 300)
      return static_cast<std::int32_t>(value);
  }
  return std::nullopt;
}

std::string loop_kind(std::string_view stem, std::string_view relpath, std::string_view type) {
  std::string text = unicode_lower(std::string(stem) + " " + std::string(relpath));
  // Tested before the one-shot words, so a name with both "loop" and "shot" is a loop.
  if (text.find("loop") != std::string::npos) return "loop";
  for (const char* word : {"one shot", "oneshot", "shot", "hit"}) {
    if (text.find(word) != std::string::npos) return "one_shot";
  }
  if (is_one_shot_category(type)) return "one_shot";
  return "unknown";
}

std::string genre_from_pack(std::string_view pack) {
  std::string text = unicode_lower(pack);
  for (const char* pattern : {" vol.", " vol ", " volume ", " pack "}) {
    std::string_view p(pattern);
    std::size_t at = text.find(p);
    if (at == std::string::npos) continue;
    std::size_t end = at + p.size();
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    // Cut only when digits follow directly: "deep house vol.2" becomes "deep house", while "drum
    // pack one" keeps its words. The space put in keeps the neighbouring words apart.
    if (end > at + p.size()) text.replace(at, end - at, " ");
  }
  for (char& c : text) {
    if (c == '_' || c == '-') c = ' ';
  }
  return join_words(split_white_space(text));
}

SampleItem analyze_sample(std::string_view relpath, std::uint64_t size, std::int64_t mtime,
                          std::string_view ext) {
  std::vector<std::string_view> parts = split_keep_empty(relpath, '/');
  std::string_view stem = file_stem(parts.back());

  SampleItem item;
  item.relpath = relpath;
  item.pack = parts.front();
  item.size = size;
  item.mtime = mtime;
  item.ext = ext;

  auto type = classify_sample_type(stem);
  // Folders inside the pack, innermost first; the pack's own name says
  // nothing about one file.
  if (!type && parts.size() >= 3) {
    // "Pack/Drums/Kicks/x.wav" has four parts: "Kicks" (2) is tried, then "Drums" (1), and the
    // loop ends before the pack at 0. The size test above also keeps the unsigned subtraction from
    // wrapping for a single part.
    for (std::size_t k = parts.size() - 2; k >= 1 && !type; --k) type = classify_sample_type(parts[k]);
  }
  item.type = type.value_or("unknown");

  if (auto key = key_from_stem(stem)) {
    item.key_name = key->name;
    item.key_pc = key->pitch_class;
    item.scale = key->scale;
  }
  // The path comes first, so a tempo in a folder's name wins over one in the file's name.
  item.bpm = bpm_from_text(unicode_lower(std::string(relpath) + " " + std::string(stem)));
  item.is_loop = loop_kind(stem, relpath, item.type);
  item.id = sample_id(relpath);
  item.genre = genre_from_pack(item.pack);
  return item;
}

}  // namespace korval::sample_lib
