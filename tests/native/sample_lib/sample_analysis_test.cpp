// What the index derives from a sample's path: category, key, tempo, loop
// kind, style name and identifier.
#include <gtest/gtest.h>

#include "sample_lib/sample_analysis.h"
#include "sample_lib/sample_classify.h"
#include "sample_lib/sample_id.h"

namespace korval::sample_lib {
namespace {

// Made with CPython 3.11, whose bytes hash is SipHash-1-3 with zero keys
// under PYTHONHASHSEED=0:
//   hash(relpath.encode() + b"\xff") & (2**64 - 1)
TEST(SampleId, MatchesIndependentSipHashVectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "30406ea523c53def"},
      {"a", "719b50b9a4f0e9f3"},
      {"abcdefg", "2295ef44bd078ae9"},
      {"abcdefgh", "5cd7657fa7f96c16"},
      {"Pack/Kick 01.wav", "c8b49559fd8ad448"},
      {"pack/kick 01.wav", "fb0b7abeba9ba651"},
      {"音色库/干声 01.wav", "6dc4757aa96d9284"},
      {"Deep House Vol 1/Loops/120bpm/Chord 95bpm.wav", "afeaac3584ce6bd1"},
      {"Pack/Bass Loops/Reese 128 BPM F#m.wav", "38704f70b588c753"},
      // Below 16^15: fewer than 16 digits, no leading zero added.
      {"Pack/Hit 4.wav", "266c9e59c6a096c"},
      {"Pack/Hit 21.wav", "c5bc1387c0e6931"},
  };
  for (const auto& [relpath, id] : vectors) EXPECT_EQ(sample_id(relpath), id) << relpath;
}

TEST(SampleClassify, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KickDrum_01", "kick"},
      {"BassDrum 3", "kick"},
      {"BD 01", "kick"},
      {"BDX 01", "unknown"},    // "bd" must be a whole word
      {"808Bass", "bass"},      // "808" of bass, not kick
      {"HiHat", "hat_closed"},  // case change splits "hi hat"
      {"hi hat open", "hat_closed"},
      {"Open Hat 2", "hat_open"},
      {"OHH_05", "hat_open"},
      {"Tom Fill", "fill"},  // fill is tried before perc
      {"Rim Shot", "perc"},
      {"Crash-01", "cymbal"},
      {"cy 2", "cymbal"},
      {"cyan", "unknown"},
      {"Snap", "clap"},
      {"Tambourine Loop", "shaker"},
      {"Sub Drop", "bass"},
      {"Atmos Pad", "pad"},  // "atmos" of pad comes before fx_misc's "atmosphere"
      {"Key 5", "synth"},
      {"Keyboard", "unknown"},  // "key" is whole word only; "keys" is not in "keyboard"
      {"Piano.Chord", "synth"},
      {"Vox Chop", "vocal"},
      {"干声 01", "vocal"},
      {"说唱干声", "unknown"},  // not at a word start
      {"Uplifter", "fx_up"},
      {"Riser 8 bars", "fx_up"},
      {"Sweep Down", "fx_down"},
      {"Impact 1", "fx_impact"},
      {"White Noise", "fx_misc"},
      {"Top 01", "unknown"},
      {"Drums", "unknown"},
      {"sidekick", "unknown"},  // keywords match at word starts only
  };
  for (const auto& [text, type] : cases) {
    EXPECT_EQ(classify_sample_type(text).value_or("unknown"), type) << text;
  }
  EXPECT_EQ(normalise_for_classify("KickDrum_01"), " kick drum 01 ");
  EXPECT_EQ(normalise_for_classify("808Bass"), " 808 bass ");
  EXPECT_EQ(normalise_for_classify("  a--b\xE3\x80\x80"
                                   "c "),
            " a b c ");
}

TEST(SampleKey, FromStemTokens) {
  struct Case {
    std::string stem;
    std::optional<std::string> name;
    int pc;
    std::string scale;
  };
  const std::vector<Case> cases = {
      {"Bass", "B", 11, "major"},          {"Drum", "D", 2, "major"},
      {"Loop Am", "A", 9, "minor"},        {"Pad F#min", "F#", 6, "minor"},
      {"Ebmaj7 chord", "C", 0, "major"},  // the last token wins: "chord" reads as C
      {"Chord_Ebmaj7", "D#", 3, "major"},  {"Lead_Bbm_128", "A#", 10, "minor"},
      {"E#m loop 5", std::nullopt, 0, ""},  // "loop" is no note letter, E# no key, 5 digits
      {"x Cb", std::nullopt, 0, ""},       {"Kick 01", std::nullopt, 0, ""},
      {"Top 01", std::nullopt, 0, ""},     {"Abm", "G#", 8, "minor"},
      {"aMaj", "A", 9, "major"},           {"F#m E#", "F#", 6, "minor"},
  };
  for (const auto& c : cases) {
    auto key = key_from_stem(c.stem);
    ASSERT_EQ(key.has_value(), c.name.has_value()) << c.stem;
    if (!key) continue;
    EXPECT_EQ(key->name, *c.name) << c.stem;
    EXPECT_EQ(key->pitch_class, c.pc) << c.stem;
    EXPECT_EQ(key->scale, c.scale) << c.stem;
  }
}

TEST(SampleBpm, FirstQualifyingNumberFromTheLeft) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"128bpm", 128},
      {"128 bpm", 128},
      {"128  bpm", 128},
      {"bpm128", std::nullopt},
      {"30bpm 90bpm", 90},
      {"loops/120bpm/chord 95bpm", 120},
      {"301bpm", std::nullopt},
      {"40bpm", 40},
      {"serial 123456789012 then 128bpm", std::nullopt},  // too long for the field: the search ends
      {"0128bpm", 128},
  };
  for (const auto& [text, bpm] : cases) EXPECT_EQ(bpm_from_text(text), bpm) << text;
}

TEST(SampleGenre, PackNameToStyle) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Deep House Vol 1", "deep house"},     {"G House - Vol.2", "g house"},
      {"Future G-House", "future g house"},   {"Vol 1", "vol 1"},
      {"Vinahouse T2023", "vinahouse t2023"}, {"x pack ", "x pack"},
      {"Trap Pack 3 Extra", "trap extra"},    {"ÉLECTRO_Volume 12", "électro volume 12"},
      {"Techno Volume 12 X", "techno x"},     {"", ""},
  };
  for (const auto& [pack, genre] : cases) EXPECT_EQ(genre_from_pack(pack), genre) << pack;
}

TEST(SampleAnalyze, WholeItemsFromPaths) {
  SampleItem kick = analyze_sample("Pack/Kick 01.wav", 10, 20, "wav");
  EXPECT_EQ(kick.type, "kick");
  EXPECT_EQ(kick.is_loop, "one_shot");
  EXPECT_FALSE(kick.key_name);
  EXPECT_EQ(kick.pack, "Pack");
  EXPECT_EQ(kick.genre, "pack");
  EXPECT_EQ(kick.id, "c8b49559fd8ad448");
  EXPECT_EQ(kick.size, 10u);
  EXPECT_EQ(kick.mtime, 20);
  EXPECT_EQ(kick.ext, "wav");

  SampleItem reese = analyze_sample("Pack/Bass Loops/Reese 128 BPM F#m.wav", 1, 2, "wav");
  EXPECT_EQ(reese.type, "bass");
  EXPECT_EQ(reese.key_name, "F#");
  EXPECT_EQ(reese.key_pc, 6);
  EXPECT_EQ(reese.scale, "minor");
  EXPECT_EQ(reese.bpm, 128);
  EXPECT_EQ(reese.is_loop, "loop");

  SampleItem top = analyze_sample("Pack/Drums/Top 01.wav", 1, 2, "wav");
  EXPECT_EQ(top.type, "unknown");
  EXPECT_EQ(top.is_loop, "unknown");
  EXPECT_FALSE(top.key_pc);

  // The stem classified, so the folder "Open" is never consulted.
  EXPECT_EQ(analyze_sample("Pack/Hats/Open/Hat 3.wav", 1, 2, "wav").type, "hat_closed");
  // Folders are read innermost first; the pack folder never counts.
  EXPECT_EQ(analyze_sample("Kick Pack/Snares/Loops/Top 01.wav", 1, 2, "wav").type, "snare");
  EXPECT_EQ(analyze_sample("Kick Pack/Top 01.wav", 1, 2, "wav").type, "unknown");
  EXPECT_EQ(analyze_sample("Pack/Rim Shot.wav", 1, 2, "wav").is_loop, "one_shot");
  EXPECT_EQ(analyze_sample("Pack/White Noise.wav", 1, 2, "wav").is_loop, "one_shot");  // "hit" inside "white"
  EXPECT_EQ(analyze_sample("Loops/120bpm/Chord 95bpm.wav", 1, 2, "wav").bpm, 120);
  EXPECT_EQ(analyze_sample("Pack/.hidden", 1, 2, "").type, "unknown");
  EXPECT_NE(analyze_sample("Pack/kick.wav", 1, 2, "wav").id, analyze_sample("Pack/Kick.wav", 1, 2, "wav").id);

  SampleItem only = analyze_sample("Solo.wav", 0, 0, "wav");
  EXPECT_EQ(only.pack, "Solo.wav");
  EXPECT_EQ(file_stem("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
  EXPECT_EQ(file_stem("noext"), "noext");
}

}  // namespace
}  // namespace korval::sample_lib
