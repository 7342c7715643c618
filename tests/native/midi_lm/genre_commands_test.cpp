// The genre corpus commands on real folders under a data folder of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "midi_lm/genre_folders.h"
#include "midi_lm/genre_name.h"
#include "support/deep_tree.h"
#include "support/temp_dir.h"
#include "midi_lm_fixture.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

// One row of the name table. The loop branches on stored, so error is compared only for rows whose
// stored is empty.
struct NameCase {
  std::string typed;
  std::string stored;  // empty: refused with `error`
  std::string error;
};

TEST(GenreNameRule, KeepsLettersDigitsAndJoinersOnly) {
  // Trimming comes first, then each inner space becomes an underscore and a character outside the
  // rule is dropped. In "  Lo Fi / 2024 " the slash goes but the spaces on both sides of it stay,
  // which gives the double underscore of "Lo_Fi__2024". Blank input and input with nothing left
  // after the dropping have different errors.
  const std::vector<NameCase> cases = {
      {"  Lo Fi / 2024 ", "Lo_Fi__2024", ""},
      {"!!!", "", "流派名无效"},
      {"   ", "", "请填写流派名"},
      {"", "", "请填写流派名"},
      {std::string(50, 'x'), std::string(40, 'x'), ""},
      {"a.b", "ab", ""},
      {"../../etc", "etc", ""},
      {"岚川·夜-曲_2", "岚川·夜-曲_2", ""},
      {"Café Ñu ٣", "Café_Ñu_٣", ""},
      {"emoji😀beat", "emojibeat", ""},
      {"\xff\xfe", "", "流派名无效"},
      // 40 characters, not 40 bytes.
      {std::string(20, 'a') + "岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚",
       std::string(20, 'a') + "岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚岚", ""},
  };
  // The typed text is streamed into every check, since all rows share the same lines and a failure
  // would not tell which row it was.
  for (const auto& c : cases) {
    auto name = midi_lm::check_genre_name(c.typed);
    if (c.stored.empty()) {
      ASSERT_FALSE(name) << c.typed;
      EXPECT_EQ(name.error(), c.error) << c.typed;
    } else {
      ASSERT_TRUE(name) << c.typed << ": " << name.error();
      EXPECT_EQ(*name, c.stored) << c.typed;
    }
  }
}

using GenreCommands = MidiLmFixture;

TEST_F(GenreCommands, CorpusOfANewGenreMakesItsFoldersAndCountsOnlyMidiFiles) {
  // The genre is typed unclean on purpose: the folders and the answer must both use the stored
  // name, and later calls pass that name and reach the same folder.
  auto fresh = call("midi_lm_corpus", {{"genre", " Lo Fi / 2024 "}});
  ASSERT_TRUE(fresh.is_ok()) << fresh.error();
  const fs::path root = genre_dir("Lo_Fi__2024");
  for (const char* sub : {"midi", "model", "out"}) EXPECT_TRUE(fs::is_directory(root / sub)) << sub;
  EXPECT_EQ(fresh.value()["genre"], "Lo_Fi__2024");
  EXPECT_EQ(fresh.value()["midiCount"], 0);
  EXPECT_EQ(fresh.value()["hasModel"], false);
  EXPECT_TRUE(fresh.value()["meta"].is_null());
  // The members in the record's own order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : fresh.value().items()) keys.push_back(k);
  // Whole vectors are compared, so a member that is added, dropped or moved fails here, which
  // lookups by key would not notice.
  EXPECT_EQ(keys, (std::vector<std::string>{"genre", "root", "midiDir", "modelDir", "midiCount", "midiFiles",
                                            "hasModel", "meta"}));

  // A subfolder and an upper-case extension together: the walk must go down and compare extensions
  // without regard to case.
  put_corpus_file("Lo_Fi__2024", "sub/a.MIDI");
  put_corpus_file("Lo_Fi__2024", "b.mid");
  put_corpus_file("Lo_Fi__2024", "notes.txt");
  // A folder whose name ends in .mid passes a test of the name alone, so the count must also look
  // at the kind of entry.
  fs::create_directories(root / "midi" / "x.mid");
  fs::create_symlink(root / "midi" / "b.mid", root / "midi" / "link.mid");
  // This link leads back to the folder that holds the data folder and so the corpus itself. A walk
  // that followed it would meet the same files again under longer paths.
  fs::create_directory_symlink(tmp.path(), root / "midi" / "loop");
  std::ofstream(root / "model" / "model.pt") << "w";
  std::ofstream(root / "model" / "meta.json") << R"({"loss": 0.5})";

  auto filled = call("midi_lm_corpus", {{"genre", "Lo_Fi__2024"}});
  ASSERT_TRUE(filled.is_ok()) << filled.error();
  // The three are b.mid, link.mid and sub/a.MIDI. The text file, the folder x.mid and everything
  // behind loop stay out, while a link to a file counts as an entry of its own.
  EXPECT_EQ(filled.value()["midiCount"], 3);
  // The list is in path order, so the entries below can be compared without sorting: b, then link,
  // then sub.
  EXPECT_EQ(filled.value()["midiFiles"],
            OJson::array({(root / "midi/b.mid").string(), (root / "midi/link.mid").string(),
                          (root / "midi/sub/a.MIDI").string()}));
  EXPECT_EQ(filled.value()["hasModel"], true);
  EXPECT_EQ(filled.value()["meta"]["loss"], 0.5);

  // Opening the stream empties the old file first. Metadata that does not parse reads as null, the
  // same as none at all, and does not fail the call.
  std::ofstream(root / "model" / "meta.json") << "{broken";
  EXPECT_TRUE(call("midi_lm_corpus", {{"genre", "Lo_Fi__2024"}}).value()["meta"].is_null());
}

TEST_F(GenreCommands, ListingReadsGenresButNeverMakesAFolder) {
  auto empty = call("midi_lm_list_genres");
  ASSERT_TRUE(empty.is_ok()) << empty.error();
  EXPECT_EQ(empty.value(), OJson::array());
  // SetUp names the data folder without making it, so its absence here shows that listing created
  // nothing, not even the root.
  EXPECT_FALSE(fs::exists(data));

  put_corpus_file("zeta", "one.mid");
  fs::create_directories(genre_dir("Alpha"));  // no midi, model or out yet
  // The rule turns "a.b" into "ab", so a listed "a.b" would lead later commands to another folder.
  // It is left out, and no "ab" is made in its place.
  fs::create_directories(genre_dir("a.b"));    // a name the rule would change
  // An empty genre gives the folder that holds all genres, so this file lies beside them and must
  // not be listed as one.
  std::ofstream(genre_dir("") / "stray.txt") << "x";
  auto listed = call("midi_lm_list_genres");
  ASSERT_TRUE(listed.is_ok()) << listed.error();
  ASSERT_EQ(listed.value().size(), 2u);
  EXPECT_EQ(listed.value()[0]["genre"], "Alpha");
  EXPECT_EQ(listed.value()[0]["midiCount"], 0);
  EXPECT_EQ(listed.value()[1]["genre"], "zeta");
  EXPECT_EQ(listed.value()[1]["midiCount"], 1);
  EXPECT_FALSE(fs::exists(genre_dir("ab")));
  EXPECT_FALSE(fs::exists(genre_dir("Alpha") / "midi"));
}

TEST_F(GenreCommands, SongMidiNamesAreMadeSafeAndImportsSkipWhatIsNoMidiFile) {
  // Separators and reserved characters each become an underscore, so "../up" ends as the plain
  // file name ".._up.mid" inside the midi folder. An extension already there is kept in its own
  // case, and a blank stem leaves just ".mid".
  const struct {
    std::string stem, file;
  } names[] = {{"intro: A/B", "intro_ A_B.mid"},
               {"Verse.MID", "Verse.MID"},
               {"   ", ".mid"},
               {"../up", ".._up.mid"},
               {"a|b?c*", "a_b_c_.mid"}};
  for (const auto& n : names) {
    // 77 and 84 are the bytes of "MT", which the read below expects unchanged. Genre "g" has no
    // folder before the first write, so the command has to make it.
    auto written =
        call("midi_lm_write_song_midi", {{"genre", "g"}, {"songStem", n.stem}, {"data", {77, 84}}});
    ASSERT_TRUE(written.is_ok()) << written.error();
    EXPECT_EQ(written.value(), (genre_dir("g") / "midi" / n.file).string());
    EXPECT_EQ(read_file(genre_dir("g") / "midi" / n.file), "MT");
  }

  const fs::path song = tmp.write("in/Song.MIDI", "MThd-song");
  const fs::path text = tmp.write("in/readme.txt", "x");
  fs::create_directories(tmp / "in/folder.mid");
  // A wrong extension, a missing path and a folder come before the one good file: a bad entry is
  // passed over and must not stop those after it.
  auto imported = call(
      "midi_lm_import_midi",
      {{"genre", "h"},
       {"files",
        {text.string(), (tmp / "missing.mid").string(), (tmp / "in/folder.mid").string(), song.string()}}});
  ASSERT_TRUE(imported.is_ok()) << imported.error();
  EXPECT_EQ(imported.value()["midiCount"], 1);
  EXPECT_EQ(read_file(genre_dir("h") / "midi" / "Song.MIDI"), "MThd-song");

  // The song itself is good, so only the genre name can be the reason for the refusal.
  auto refused = call("midi_lm_import_midi", {{"genre", "!!!"}, {"files", {song.string()}}});
  EXPECT_EQ(refused.error(), "流派名无效");
}

// The import's temporary is made exclusively under a name of its own: an
// entry at a name it could have chosen (here a link to another file, under
// the name of one fixed per process) is never written through or moved in.
TEST_F(GenreCommands, ImportsWriteThroughATemporaryOfTheirOwn) {
  const fs::path song = tmp.write("in/Song.mid", "MThd-song");
  const fs::path elsewhere = tmp.write("elsewhere.txt", "not a corpus file");
  // Asking for the corpus makes the midi folder, which must exist before the link can be put
  // there.
  auto made = call("midi_lm_corpus", {{"genre", "h"}});
  ASSERT_TRUE(made.is_ok()) << made.error();
  const fs::path planted = genre_dir("h") / "midi" / fmt::format(".Song.mid.korval-import-{}", ::getpid());
  fs::create_symlink(elsewhere, planted);
  // The second round finds Song.mid already in place, so it also covers importing over an earlier
  // copy. The count stays 1, as the planted name does not end in a MIDI extension.
  for (int round = 0; round < 2; ++round) {
    auto imported = call("midi_lm_import_midi", {{"genre", "h"}, {"files", {song.string()}}});
    ASSERT_TRUE(imported.is_ok()) << imported.error();
    EXPECT_EQ(imported.value()["midiCount"], 1);
  }
  EXPECT_FALSE(fs::is_symlink(genre_dir("h") / "midi" / "Song.mid"));
  EXPECT_EQ(read_file(genre_dir("h") / "midi" / "Song.mid"), "MThd-song");
  // Writing through the link would have put the song's bytes here, outside the corpus.
  EXPECT_EQ(read_file(elsewhere), "not a corpus file");
  EXPECT_TRUE(fs::is_symlink(planted));
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(genre_dir("h") / "midi"), {}), 2);
}

TEST_F(GenreCommands, PickersAndSongListing) {
  // The scripted answer stays until it is replaced, and seen keeps each request. These paths need
  // not exist: the picker hands them on as they are.
  dialogs->answer = {"/music/a.zip", "/music/b.mid"};
  auto picked = call("midi_lm_pick_midi_files");
  EXPECT_EQ(picked.value(), OJson::array({"/music/a.zip", "/music/b.mid"}));
  ASSERT_EQ(dialogs->seen.size(), 1u);
  EXPECT_EQ(dialogs->seen[0].title, "导入 FL 工程 zip / FLP / MIDI");
  EXPECT_EQ(dialogs->seen[0].filter_name, "工程与 MIDI");
  EXPECT_EQ(dialogs->seen[0].filter_extensions, (std::vector<std::string>{"zip", "flp", "mid", "midi"}));

  // With nothing chosen the two pickers differ: the one for files gives an empty array, the one
  // for a folder gives null.
  dialogs->answer = {};
  EXPECT_EQ(call("midi_lm_pick_midi_files").value(), OJson::array());
  EXPECT_TRUE(call("midi_lm_pick_songs_folder").value().is_null());
  dialogs->answer = {"/music"};
  EXPECT_EQ(call("midi_lm_pick_songs_folder").value(), "/music");
  EXPECT_EQ(dialogs->seen.back().title, "选择一流派歌曲文件夹（整夹音频）");

  tmp.write("songs/b.FLAC", "");
  tmp.write("songs/deep/a.mp3", "");
  tmp.write("songs/cover.jpg", "");
  // A folder with an audio extension, left out of the songs just as the picture is.
  fs::create_directories(tmp / "songs/dir.wav");
  auto songs = call("midi_lm_list_songs", {{"dir", (tmp / "songs").string()}});
  EXPECT_EQ(songs.value(),
            OJson::array({(tmp / "songs/b.FLAC").string(), (tmp / "songs/deep/a.mp3").string()}));
  // The path exists but is a file, so a check for existence alone would let it through.
  EXPECT_EQ(call("midi_lm_list_songs", {{"dir", (tmp / "songs/cover.jpg").string()}}).error(),
            "不是有效文件夹");
}

// A corpus whose files lie deeper than the walk once went (32 levels) is
// read whole: the deep files were left out without a word.
TEST(GenreCorpusWalk, FindsMidiFilesAtAnyDepth) {
  TempDir dir;
  // One song lies at each of the levels 1, 33 and 60 of a single chain; 33 is the first level
  // beyond the old limit.
  ASSERT_TRUE(make_deep_chain(dir.path(), "d", 60, "song.mid", {1, 33, 60}));
  const auto files = midi_lm::files_with_extensions(dir.path(), {"mid", "midi"});
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::size_t> depths;
  // The slashes of a path stand for its depth. The temporary folder adds the same number to each,
  // so it cancels in the difference: 60 - 1 = 59.
  for (const auto& f : files) depths.push_back(std::count(f.begin(), f.end(), '/'));
  std::sort(depths.begin(), depths.end());
  EXPECT_EQ(depths[2] - depths[0], 59u);
}

}  // namespace
}  // namespace korval::testing
