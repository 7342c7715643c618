/*
 * Gives a sample its category by looking for keywords in text that has been reduced to lower-case
 * words. classify_sample_type passes its text through normalise_for_classify, then tries the
 * needles of the table row by row and returns the name of the first row that hits. The search
 * relies on the padding: the normalised text has a space at each end and single spaces between
 * words, and a needle starts with a space. A change to one side needs the same change in the
 * other.
 */
#include "sample_lib/sample_classify.h"

#include <array>
#include <initializer_list>
#include <vector>

#include "sample_lib/sample_text.h"

namespace korval::sample_lib {
namespace {

// The table gives text and sometimes whole_word; needle is built from them, so it must stay
// declared after both. "bd" as a whole word gives " bd ", which misses "bdx", while "hat" gives "
// hat", which also hits "hats".
struct Keyword {
  std::string_view text;
  bool whole_word = false;
  // What is looked for in the normalised text: the keyword at a word start,
  // and at a word end too for a whole word.
  std::string needle = std::string(" ").append(text).append(whole_word ? " " : "");
};

struct Category {
  std::string_view name;
  std::vector<Keyword> keywords;
};

// Order matters: the first category with a matching keyword wins, so the
// specific drum names come before the broad instrument words.
const std::vector<Category>& categories() {
  static const std::vector<Category> table = {
      {"kick", {{"bassdrum"}, {"bass drum"}, {"kick"}, {"bd", true}}},
      {"snare", {{"snare"}, {"snr"}}},
      {"clap", {{"clap"}, {"snap"}}},
      {"hat_open", {{"open hat"}, {"open hihat"}, {"openhat"}, {"ohh"}, {"op hat"}}},
      {"hat_closed",
       {{"closed hat"},
        {"closed hihat"},
        {"closedhat"},
        {"chh"},
        {"cl hat"},
        {"hihat"},
        {"hi hat"},
        {"hat"}}},
      {"cymbal", {{"crash"}, {"ride"}, {"cymbal"}, {"cy", true}}},
      {"shaker", {{"shaker"}, {"shake"}, {"tambourine"}, {"tambo"}}},
      {"fill", {{"fill"}, {"roll"}}},
      {"perc", {{"percussion"}, {"perc"}, {"tom"}, {"conga"}, {"bongo"}, {"rim"}}},
      {"bass", {{"bass"}, {"sub"}, {"808"}, {"reese"}}},
      {"pad", {{"pad"}, {"atmos"}, {"drone"}, {"ambient"}}},
      {"synth",
       {{"synth"}, {"lead"}, {"pluck"}, {"chord"}, {"stab"}, {"arp"}, {"keys"}, {"key", true}, {"piano"}}},
      {"vocal", {{"vocal"}, {"vox"}, {"acapella"}, {"adlib"}, {"acap"}, {"\xE5\xB9\xB2\xE5\xA3\xB0"}}},
      {"fx_up", {{"uplifter"}, {"uplift"}, {"riser"}, {"rise"}, {"sweep up"}}},
      {"fx_down", {{"downlifter"}, {"downlift"}, {"fall"}, {"sweep down"}}},
      {"fx_impact", {{"impact"}, {"boom"}}},
      {"fx_misc", {{"fx"}, {"foley"}, {"noise"}, {"texture"}, {"atmosphere"}}},
  };
  return table;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char32_t c) { return is_lower(c) || is_upper(c); }

}  // namespace

std::string normalise_for_classify(std::string_view text) {
  std::string spaced;
  char32_t prev = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    auto [cp, valid] = next_code_point(text, i);
    if (valid && (cp == '-' || cp == '.' || cp == '_')) {
      spaced += ' ';
    } else {
      // A step from digit to letter, letter to digit or lower to upper case starts a new word:
      // "808Kick" becomes "808 kick" and "OpenHat" becomes "open hat". A run of capitals such as
      // "CHH" stays one word.
      if (valid && ((is_digit(prev) && is_letter(cp)) || (is_letter(prev) && is_digit(cp)) ||
                    (is_lower(prev) && is_upper(cp)))) {
        spaced += ' ';
      }
      spaced.append(text.substr(start, i - start));
    }
    // Bytes that do not decode are copied as they are, and the reset to 0 keeps them from causing
    // a split after them.
    prev = valid ? cp : 0;
  }
  return " " + unicode_lower(join_words(split_white_space(spaced))) + " ";
}

std::optional<std::string> classify_sample_type(std::string_view text) {
  const std::string normalised = normalise_for_classify(text);
  // The order of the table decides, not the place in the text: "Snare_Kick" is a kick.
  for (const auto& category : categories()) {
    for (const auto& kw : category.keywords) {
      if (normalised.find(kw.needle) != std::string::npos) return std::string(category.name);
    }
  }
  return std::nullopt;
}

bool is_one_shot_category(std::string_view type) {
  for (std::string_view t : {"kick", "clap", "snare", "cymbal", "hat_open", "fx_impact", "hat_closed"}) {
    if (type == t) return true;
  }
  return false;
}

}  // namespace korval::sample_lib
