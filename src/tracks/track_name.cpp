/*
 * Derives artist, title, version and BPM from a file name by plain text rules, and decides which
 * names count as audio. A name is reduced to its stem and normalised to single spaces; the artist
 * is split off first, then the version is taken out of what remains. The BPM is searched in the
 * whole normalised text. Whatever no rule recognises stays in the title.
 */
#include "tracks/track_name.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text_util.h"
#include "tracks/path_text.h"

namespace korval::tracks {
namespace {

constexpr std::array<std::string_view, 9> kAudioExtensions = {"mp3",  "wav", "flac", "aac", "m4a",
                                                              "aiff", "ogg", "wma",  "aif"};
// Matched as substrings of lowered text, so entries must be lower case; "Remixed" matches through
// "remix".
constexpr std::array<std::string_view, 7> kVersionWords = {"mix",      "edit",  "remix", "version",
                                                           "extended", "intro", "outro"};

// Byte length of the Unicode White_Space character at s[i], 0 when none.
std::size_t space_length(std::string_view s, std::size_t i) {
  // Plain char may be signed, and the comparisons with 0xC2 and above would then never match.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // substr stops at the end of `s`, so a sequence cut short compares unequal instead of reading
  // past it.
  auto at = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (c == 0xC2) return at("\xC2\x85") || at("\xC2\xA0") ? 2 : 0;
  if (c == 0xE1) return at("\xE1\x9A\x80") ? 3 : 0;
  if (c == 0xE3) return at("\xE3\x80\x80") ? 3 : 0;
  if (c == 0xE2 && i + 2 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    // These are U+2000 to U+200A, U+2028, U+2029 and U+202F; the next test is U+205F.
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;
  }
  return 0;
}

// The words are views into `s`, which must outlive them. Runs of white space yield no empty words.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    if (std::size_t n = space_length(s, i); n > 0) {
      if (i > start) words.push_back(s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < s.size()) words.push_back(s.substr(start));
  return words;
}

// Underscores become spaces before the split, so "My__Song _Mix" comes out as "My Song Mix".
std::string normalise(std::string_view name) {
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::string out;
  for (auto w : split_white_space(spaced)) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

// Byte length of an artist separator (hyphen-minus, en dash, em dash) at s[i].
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '-') return 1;
  std::string_view rest = s.substr(i, 3);
  return rest == "\xE2\x80\x93" || rest == "\xE2\x80\x94" ? 3 : 0;
}

// Splits at the first dash with text on both sides; it needs no spaces around it. In "- Intro" the
// dash has nothing before it, so the whole text stays in `rest` and the artist stays empty.
void split_artist(std::string_view normalised, TrackMeta& track, std::string& rest) {
  for (std::size_t i = 0; i < normalised.size(); ++i) {
    std::size_t n = separator_length(normalised, i);
    if (n == 0) continue;
    std::string_view before = trim_unicode_whitespace(normalised.substr(0, i));
    std::string_view after = trim_unicode_whitespace(normalised.substr(i + n));
    if (!before.empty() && !after.empty()) {
      track.artist = before;
      rest = after;
      return;
    }
  }
  rest = normalised;
}

// Only the first pair of parentheses is considered. "Song (Club Mix)" gives title "Song" and
// version "Club Mix", while "Song (Live)" holds no version word and stays whole as the title.
void split_version(const std::string& rest, TrackMeta& track) {
  track.title = rest;
  std::size_t open = rest.find('(');
  if (open == std::string::npos) return;
  std::size_t close = rest.find(')', open + 1);
  if (close == std::string::npos) return;
  std::string_view inner = std::string_view(rest).substr(open + 1, close - open - 1);
  const std::string lowered = ascii_lower(inner);
  const bool is_version = std::any_of(kVersionWords.begin(), kVersionWords.end(), [&](std::string_view w) {
    return lowered.find(w) != std::string::npos;
  });
  if (!is_version) return;
  track.version = trim_unicode_whitespace(inner);
  track.title = trim_unicode_whitespace(rest.substr(0, open) + rest.substr(close + 1));
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view without_plus(std::string_view s) { return !s.empty() && s.front() == '+' ? s.substr(1) : s; }

// An unsigned 32-bit decimal number, optionally led by "+".
bool is_u32_text(std::string_view word) {
  std::string_view digits = without_plus(word);
  if (!is_digits(digits)) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next multiplication
    // and cannot overflow 64 bits however long the word is.
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

// Accepts "128 bpm" as two words or "128bpm" as one, and the first match wins. The joined form
// needs two or three characters before "bpm", a leading "+" included, so "1280bpm" is passed over;
// the separate form takes any 32-bit number.
std::string find_bpm(std::string_view normalised) {
  const std::string lowered = ascii_lower(normalised);
  // The words point into `lowered`, so it has to be a named string that lives as long as they do.
  const auto words = split_white_space(lowered);
  constexpr std::string_view kBpm = "bpm";
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == kBpm) {
      if (i > 0 && is_u32_text(words[i - 1])) return std::string(words[i - 1]);
      continue;
    }
    if (w.size() > kBpm.size() && w.ends_with(kBpm)) {
      std::string_view number = w.substr(0, w.size() - kBpm.size());
      if ((number.size() == 2 || number.size() == 3) && is_digits(without_plus(number)))
        return std::string(number);
    }
  }
  return {};
}

}  // namespace

TrackMeta parse_track_name(std::string_view name) {
  std::string_view base = name;
  if (auto component = last_component(name, "/")) base = name_stem(*component);
  const std::string normalised = normalise(base);

  TrackMeta track;
  std::string rest;
  split_artist(normalised, track, rest);
  split_version(rest, track);
  track.bpm = find_bpm(normalised);
  return track;
}

bool is_audio_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  std::size_t dot = name.rfind('.');
  // Both "song" and "song." count as audio, since neither has an extension to judge by.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return true;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

std::vector<TrackMeta> tracks_from_names(std::vector<std::string> names) {
  // unique() drops only neighbouring duplicates, so the sort must come first. Whole names are
  // compared: "a.mp3" and "a.wav" remain two tracks.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<TrackMeta> tracks;
  tracks.reserve(names.size());
  for (const auto& n : names) tracks.push_back(parse_track_name(n));
  return tracks;
}

}  // namespace korval::tracks
