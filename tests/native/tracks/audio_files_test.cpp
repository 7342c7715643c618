// The folder walk shared by the track list and the preview clips.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tracks/audio_files.h"
#include "support/deep_tree.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace korval::tracks {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The walk's files; a refusal fails the test.
std::vector<std::string> audio_files_of(const fs::path& folder) {
  auto files = collect_audio_files(folder);
  if (!files) {
    ADD_FAILURE() << files.error();
    return {};
  }
  return std::move(*files);
}

std::vector<std::string> relative(const std::vector<std::string>& files, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(fs::relative(f, root).string());
  return out;
}

class CollectAudioFiles : public ::testing::Test {
 protected:
  TempDir tmp;
  TempDir outside;
  fs::path root = tmp / "music";

  void SetUp() override {
    for (const char* name : {"a.mp3", "B.wav", "sub/deep/c.flac", "x/song.mp3", "y/song.mp3",
                             "_previews/p.mp3", "sub/_previews/q.mp3", "sub/_Previews/r.mp3", "cover.jpg",
                             ".hidden.mp3", "noext", "Thumbs.db", "dir.mp3/inner.ogg"}) {
      tmp.write("music/" + std::string(name), "x");
    }
    outside.write("z.mp3", "x");
    fs::create_symlink(root / "a.mp3", root / "link.mp3");
    fs::create_directory_symlink(outside.path(), root / "linked");
  }
};

TEST_F(CollectAudioFiles, WalksRegularAudioFilesSortedByName) {
  // Upper case sorts first; the two song.mp3 keep the walk's order; links,
  // folders, hidden and non-audio names and every "_previews" are left out.
  EXPECT_EQ(relative(audio_files_of(root), root),
            (std::vector<std::string>{"B.wav", "a.mp3", "sub/deep/c.flac", "dir.mp3/inner.ogg", "noext",
                                      "sub/_Previews/r.mp3", "x/song.mp3", "y/song.mp3"}));
}

TEST_F(CollectAudioFiles, PathsStartWithTheFolderAsGiven) {
  auto files = audio_files_of(root.string() + "/");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.front(), root.string() + "/B.wav");
}

TEST_F(CollectAudioFiles, NothingInsideAPreviewFolder) {
  EXPECT_TRUE(audio_files_of(root / "_previews").empty());
  EXPECT_TRUE(audio_files_of(root / "sub" / "_previews").empty());
  tmp.write("music/_previews/inner/deep.mp3", "x");
  EXPECT_TRUE(audio_files_of(root / "_previews" / "inner").empty());
}

TEST_F(CollectAudioFiles, ChosenFolderMayItselfBeALink) {
  fs::create_directory_symlink(root / "x", tmp / "shortcut");
  EXPECT_EQ(relative(audio_files_of(tmp / "shortcut"), tmp / "shortcut"),
            std::vector<std::string>{"song.mp3"});
}

TEST_F(CollectAudioFiles, MissingFolderOrFileGivesNothing) {
  EXPECT_TRUE(audio_files_of(tmp / "nope").empty());
  EXPECT_TRUE(audio_files_of(root / "a.mp3").empty());
}

TEST_F(CollectAudioFiles, NamesThatAreNotTextAreKept) {
  tmp.write("music/x/\xFF\xFE.mp3", "x");
  auto files = audio_files_of(root / "x");
  ASSERT_EQ(files.size(), 2u);
  // U+FFFD sorts after ASCII.
  EXPECT_EQ(fs::path(files[1]).filename().string(), "\xFF\xFE.mp3");
}

// Folders nested far past the longest path the system opens whole: the walk
// holds a few folders open whatever the depth, and lists the deep files
// instead of dropping them without a word.
TEST(CollectAudioFilesDeep, FindsFilesAtAnyDepth) {
  constexpr int kLevels = 19000;
  testing::RaisedFileLimit raised;
  testing::SmallTmpfs memory(256u << 20);
  TempDir disk;
  const fs::path top = memory.mounted() ? memory.path() : disk.path();
  ASSERT_TRUE(testing::make_deep_chain(top, "d", kLevels, "song.mp3", {2, 3000, kLevels}));
  const auto files = audio_files_of(top);
  std::vector<std::size_t> depths;
  for (const auto& f : files)
    depths.push_back((f.size() - top.string().size() - std::string("/song.mp3").size()) / 2);
  EXPECT_EQ(depths, (std::vector<std::size_t>{2, 3000, kLevels})) << "same names keep the walk's order";
  testing::remove_deep_chain(top, "d");
}

TEST_F(CollectAudioFiles, UnreadableFoldersAreSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::permissions(root / "sub", fs::perms::none);
  auto files = relative(audio_files_of(root), root);
  fs::permissions(root / "sub", fs::perms::owner_all);
  EXPECT_EQ(files.size(), 6u);
}

}  // namespace
}  // namespace korval::tracks
