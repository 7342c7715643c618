// The real model script on Debian's torch: trained on a few songs written
// with mido, then asked for a new song, which mido reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "midi_lm_fixture.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

using RealModel = MidiLmFixture;

TEST_F(RealModel, TrainsOnAGenreAndGeneratesMidiInItsStyle) {
  install_test_runtime();
  install_real_script();
  const fs::path midi = genre_dir("house") / "midi";
  run_capture(
      {"/usr/bin/python3", (test_support() / "genre_midi" / "make_songs.py").string(), midi.string(), "12"});
  std::ofstream(midi / "broken.mid") << "not a midi file";

  const auto started = std::chrono::steady_clock::now();
  auto trained = call("midi_lm_train", {{"genre", "house"}, {"epochs", 8}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(trained.is_ok()) << trained.error();
  std::printf("training on 12 songs, 8 epochs: %.1f s\n", seconds);
  EXPECT_EQ(trained.value()["midiCount"], 13);
  EXPECT_EQ(trained.value()["hasModel"], true);
  EXPECT_EQ(trained.value()["meta"]["songs"], 12);
  EXPECT_EQ(trained.value()["meta"]["skipped"], 1);

  auto events = progress();
  ASSERT_GE(events.size(), 9u);  // reading, eight epochs, done
  EXPECT_EQ(events[1]["message"], "第 1/8 轮");
  ASSERT_TRUE(events[1]["loss"].is_number());
  // It learns: the last epoch's loss is well below the first's.
  EXPECT_LT(events[8]["loss"].get<double>(), events[1]["loss"].get<double>() * 0.8);
  EXPECT_EQ(events.back()["percent"], 100.0);

  auto generated =
      call("midi_lm_generate", {{"genre", "house"}, {"bars", 8}, {"bpm", 126}, {"temperature", 0.9}});
  ASSERT_TRUE(generated.is_ok()) << generated.error();
  const fs::path out = generated.value()["midiPath"].get<std::string>();
  EXPECT_EQ(out.parent_path(), genre_dir("house") / "out");
  EXPECT_TRUE(fs::is_regular_file(generated.value()["jsonPath"].get<std::string>()));
  EXPECT_EQ(generated.value()["payload"]["bars"], 8);

  const std::string back = run_capture(
      {"/usr/bin/python3", (test_support() / "genre_midi" / "read_back.py").string(), out.string()});
  const Json song = Json::parse(back, nullptr, false);
  ASSERT_TRUE(song.is_object()) << back;
  EXPECT_EQ(song["type"], 1);
  EXPECT_NEAR(song["tempo"].get<double>(), 126.0, 0.01);
  EXPECT_GT(song["notes"].get<int>(), 16);
  // The corpus is half drums: so is what it learned to write.
  EXPECT_GT(song["drumNotes"].get<int>(), 0);
  EXPECT_LT(song["drumNotes"].get<int>(), song["notes"].get<int>());
  // Eight bars at 126 BPM last about 15 s.
  EXPECT_LE(song["seconds"].get<double>(), 8 * 4 * 60.0 / 126 + 1);
}

}  // namespace
}  // namespace korval::testing
