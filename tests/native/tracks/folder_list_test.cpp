// The folder track list: names, tags of files written by Debian's ffmpeg,
// source paths and the clips made earlier, through the command and dialog.
#include <gtest/gtest.h>

#include "tracks/clip_mark.h"
#include "tracks/track_commands.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "track_fixtures.h"

namespace korval::tracks {
namespace {

namespace fs = std::filesystem;
using testing::make_tone;
using testing::TempDir;

// Lists a folder of generated audio through parse_tracks_from_folder and checks names, tags,
// source paths and earlier clips together. The files are made once for the suite and only read
// afterwards, while each test gets its own dialogs and harness. parse() scripts the folder as the
// dialog's answer and then runs the command. In the result, tracks and source_paths run in
// parallel, and preview_paths maps a track's index, written as text, to its clip.
class FolderList : public ::testing::Test {
 protected:
  static inline TempDir* tmp = nullptr;
  static fs::path root() { return tmp->path() / "music"; }

  static void SetUpTestSuite() {
    tmp = new TempDir;
    const fs::path r = root();
    // Underscores in the name are read as spaces, so this splits into artist, title and version
    // just as "Artist - Title (Extended Mix)" would.
    make_tone(r / "Artist_-_Title (Extended Mix).mp3", 0.2);
    make_tone(r / "tagged.mp3", 0.2,
              {"-metadata", "title=Tag Title", "-metadata", "artist=  Tag Artist  ", "-metadata",
               "genre=Synthwave"});
    make_tone(r / "blank-tags.mp3", 0.2, {"-metadata", "title=   ", "-metadata", "genre=Pop"});
    make_tone(r / "m4a file.m4a", 0.2,
              {"-c:a", "aac", "-metadata", "title=MP4 Title", "-metadata", "artist=MP4 Artist", "-metadata",
               "genre=Jazz"});
    make_tone(
        r / "f.flac", 0.2,
        {"-metadata", "title=Flac Title", "-metadata", "artist=Flac Artist", "-metadata", "genre=Ambient"});
    make_tone(r / "w - x.wav", 0.2, {"-metadata", "title=Not Read"});
    // Version 0 makes ffmpeg write no ID3v2 tag, so "Lost" must not appear and the file name
    // decides.
    make_tone(r / "sub" / "noid3 - song.mp3", 0.2, {"-id3v2_version", "0", "-metadata", "title=Lost"});
    // The program's clips carry the mark of their source; a user's file of a
    // clip's name, and another source's clip, are no clips of a track.
    auto marked = [&](const char* source) {
      return std::vector<std::string>{"-metadata",
                                      std::string(kClipMarkKey) + "=" + clip_mark(r, r / source)};
    };
    make_tone(r / "_previews" / "tagged.mp3", 0.2, marked("tagged.mp3"));
    // Its mark names a source that is not in the folder, so it belongs to no track.
    make_tone(r / "_previews" / "unrelated.mp3", 0.2, marked("unrelated.mp3"));
    // Has the name a clip of f.flac would have but carries no mark, so it must be taken for a
    // user's own file.
    make_tone(r / "_previews" / "f.mp3", 0.2);
    // The name points to w - x.wav but the mark to f.flac, so it serves neither track. The clip
    // below has the right mark and is found in spite of its "(2)".
    make_tone(r / "_previews" / "w - x.mp3", 0.2, marked("f.flac"));
    make_tone(r / "_previews" / "w - x (2).mp3", 0.2, marked("w - x.wav"));
  }
  static void TearDownTestSuite() {
    delete tmp;
    tmp = nullptr;
  }

  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  std::unique_ptr<testing::CommandHarness> harness;

  void SetUp() override {
    CommandBindings b;
    bind_track_commands(b);
    harness = std::make_unique<testing::CommandHarness>(std::move(b));
    harness->context().dialogs = dialogs;
  }

  CommandResult parse(const fs::path& folder) {
    dialogs->answer = {folder.string()};
    return *harness->call("parse_tracks_from_folder");
  }
};

TEST_F(FolderList, NamesTagsSourcesAndExistingClips) {
  CommandResult r = parse(root());
  ASSERT_TRUE(r.is_ok()) << r.error();
  const OJson& v = r.value();
  EXPECT_EQ(v["folder_path"], root().string());
  const std::string rs = root().string();
  // Sorted by file name and not by whole path, which is why sub/noid3 - song.mp3 stands between
  // m4a file.m4a and tagged.mp3. The track numbers below follow this order.
  EXPECT_EQ(v["source_paths"], (OJson{rs + "/Artist_-_Title (Extended Mix).mp3", rs + "/blank-tags.mp3",
                                      rs + "/f.flac", rs + "/m4a file.m4a", rs + "/sub/noid3 - song.mp3",
                                      rs + "/tagged.mp3", rs + "/w - x.wav"}));
  auto track = [&](std::size_t i) {
    const OJson& t = v["tracks"][i];
    return std::vector<std::string>{t["artist"], t["title"], t["version"], t["genre"]};
  };
  using S = std::vector<std::string>;
  EXPECT_EQ(track(0), (S{"Artist", "Title", "Extended Mix", "无"}));  // ffmpeg's tag without title or artist
  // The hyphen in blank-tags splits artist from title even without spaces around it. The genre
  // still comes from the tag, so each field falls back on its own.
  EXPECT_EQ(track(1), (S{"blank", "tags", "", "Pop"}));               // a blank title leaves the name's
  EXPECT_EQ(track(2), (S{"Flac Artist", "Flac Title", "", "Ambient"}));
  EXPECT_EQ(track(3), (S{"MP4 Artist", "MP4 Title", "", "Jazz"}));
  EXPECT_EQ(track(4), (S{"noid3", "song", "", "无"}));  // no ID3v2 tag at all
  EXPECT_EQ(track(5), (S{"Tag Artist", "Tag Title", "", "Synthwave"}));
  EXPECT_EQ(track(6), (S{"w", "x", "", "无"}));  // WAV tags are not read
  // Track 5 is tagged.mp3 and track 6 is w - x.wav. Track 2, f.flac, has no entry, because neither
  // candidate has both its name and its mark.
  EXPECT_EQ(v["preview_paths"],
            (OJson{{"5", rs + "/_previews/tagged.mp3"}, {"6", rs + "/_previews/w - x (2).mp3"}}));
  // Members in their declared order.
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder_path", "tracks", "preview_paths", "source_paths"}));
}

TEST_F(FolderList, WithoutPreviewFolderNoClips) {
  // Only the chosen folder's own _previews counts; the one in the parent is not consulted. The
  // member is then an empty object, not null.
  CommandResult r = parse(root() / "sub");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["preview_paths"], OJson::object());
  EXPECT_EQ(r.value()["tracks"].size(), 1u);
}

TEST_F(FolderList, DialogAndFailures) {
  // Has to run before any parse(), because parse() leaves an answer in the dialogs and this call
  // needs none.
  auto cancelled = harness->call("parse_tracks_from_folder");
  EXPECT_EQ(cancelled->error(), "未选择文件夹");
  ASSERT_EQ(dialogs->seen.size(), 1u);
  EXPECT_EQ(dialogs->seen[0].mode, dialogs::DialogMode::Folder);
  EXPECT_EQ(dialogs->seen[0].title, "选择包含音频文件的文件夹");

  TempDir empty;
  empty.write("cover.jpg", "x");
  EXPECT_EQ(parse(empty.path()).error(), "文件夹内未找到音频文件");
  // The folder does hold mp3 files, but clips are never listed as tracks, even when their folder
  // is chosen directly.
  EXPECT_EQ(parse(root() / "_previews").error(), "文件夹内未找到音频文件");
  EXPECT_EQ(parse(empty / "missing").error(), "文件夹内未找到音频文件");
}

TEST_F(FolderList, NamesThatAreNotTextGiveAnEmptyTrack) {
  TempDir odd;
  // FF cannot occur in UTF-8, so the name is not text and is not split into artist and title.
  odd.write("\xFF - x.mp3", "not really audio");
  // The mark is computed from the path with its raw byte, so the clip can be matched although the
  // name cannot be shown.
  testing::make_tone(
      odd / "_previews" / "track.mp3", 0.2,
      {"-metadata", std::string(kClipMarkKey) + "=" + clip_mark(odd.path(), odd / "\xFF - x.mp3")});
  CommandResult r = parse(odd.path());
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["tracks"][0].dump(),
            R"({"artist":"","title":"","version":"","bpm":"","genre":"无","duration":""})");
  // JSON text cannot carry the raw byte, so the path shows U+FFFD, whose UTF-8 form is EF BF BD,
  // in its place.
  EXPECT_EQ(r.value()["source_paths"][0], odd.path().string() + "/\xEF\xBF\xBD - x.mp3");
  // Its clip is the one generate_previews writes for such a name.
  EXPECT_EQ(r.value()["preview_paths"]["0"], odd.path().string() + "/_previews/track.mp3");
}

}  // namespace
}  // namespace korval::tracks
