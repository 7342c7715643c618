// Walking whole trees: depth first with each folder entered where it is met,
// links never followed, and no limit of depth, path length or open files:
// a chain of folders far deeper than the stack or the descriptor limit would
// allow a walk of one call and one open folder per level is walked whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder_walk.h"
#include "support/deep_tree.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FolderWalk;
using testing::TempDir;

std::vector<std::string> walk_all(FolderWalk& walk, std::vector<std::string> skip = {}) {
  std::vector<std::string> seen;
  while (const auto e = walk.next()) {
    std::string line(e->relpath);
    if (e->kind == EntryKind::Folder) line += "/";
    seen.push_back(line);
    if (std::find(skip.begin(), skip.end(), std::string(e->relpath)) != skip.end()) walk.skip_folder();
  }
  return seen;
}

TEST(FolderWalk, EntersEachFolderWhereItIsMetAndSkipsWhatItIsTold) {
  TempDir dir;
  dir.write("b/inner/x.wav", "x");
  dir.write("b/y.wav", "y");
  dir.write("a.wav", "a");
  dir.write("skipped/z.wav", "z");
  fs::create_directory_symlink(dir / "b", dir / "link");

  auto walk = FolderWalk::open(dir.path().string(), {.by_name = true});
  ASSERT_TRUE(walk) << walk.error();
  EXPECT_EQ(
      walk_all(*walk, {"skipped"}),
      (std::vector<std::string>{"a.wav", "b/", "b/inner/", "b/inner/x.wav", "b/y.wav", "link", "skipped/"}));

  auto files_first = FolderWalk::open(dir.path().string(), {.by_name = true, .folders_last = true});
  ASSERT_TRUE(files_first);
  EXPECT_EQ(
      walk_all(*files_first, {"skipped"}),
      (std::vector<std::string>{"a.wav", "link", "b/", "b/y.wav", "b/inner/", "b/inner/x.wav", "skipped/"}));
}

TEST(FolderWalk, GivesTheStampOfTheEntryJustGiven) {
  TempDir dir;
  dir.write("pack/one.wav", "12345");
  auto walk = FolderWalk::open(dir.path().string());
  ASSERT_TRUE(walk);
  bool found = false;
  while (const auto e = walk->next()) {
    if (e->relpath != "pack/one.wav") continue;
    found = true;
    auto stamp = walk->stamp();
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 5u);
  }
  EXPECT_TRUE(found);
}

// 19,000 levels: a recursive walk overflows the stack well before, and one
// holding a folder open per level runs out of descriptors.
TEST(FolderWalk, WalksAChainDeeperThanStackPathsAndDescriptorsAllow) {
  constexpr int kLevels = 19000;
  // In memory where the test may mount a file system: made and removed on
  // disk, the chain alone takes most of a minute.
  testing::SmallTmpfs memory(256u << 20);
  TempDir disk;
  const fs::path top = memory.mounted() ? memory.path() : disk.path();
  testing::RaisedFileLimit limit;
  ASSERT_TRUE(testing::make_deep_chain(top, "d", kLevels, "f.wav", {1, 500, 5000, kLevels}));

  const int before = testing::open_descriptor_count();
  int most_open = 0;
  std::vector<std::size_t> file_depths;
  {
    auto walk = FolderWalk::open(top.string());
    ASSERT_TRUE(walk) << walk.error();
    std::size_t entries = 0;
    while (const auto e = walk->next()) {
      ++entries;
      if (e->kind == EntryKind::File) {
        file_depths.push_back(e->depth);
        EXPECT_TRUE(walk->stamp()) << "depth " << e->depth;
        EXPECT_EQ(e->relpath.size(), 2 * e->depth + 5);
      }
      if (entries % 1000 == 0) most_open = std::max(most_open, testing::open_descriptor_count() - before);
    }
  }
  // The files come as the walk meets them; each level's file is listed
  // before or after its sub-folder as the system orders them.
  std::sort(file_depths.begin(), file_depths.end());
  EXPECT_EQ(file_depths, (std::vector<std::size_t>{1, 500, 5000, kLevels}));
  EXPECT_LE(most_open, static_cast<int>(FolderWalk::kOpenFolders) + 1);
  EXPECT_EQ(testing::open_descriptor_count(), before);
  testing::remove_deep_chain(top, "d");
}

// Coming back up from below the open window, each folder is opened again
// through ".." so the entries after its sub-folder are still walked.
TEST(FolderWalk, ComesBackToEveryLevelBelowTheOpenWindow) {
  constexpr int kLevels = 200;
  TempDir dir;
  ASSERT_TRUE(testing::make_deep_chain(dir.path(), "d", kLevels, "f.wav", {}));
  // A file beside every sub-folder, named so that by name it comes after it.
  std::string rel;
  for (int depth = 1; depth <= kLevels; ++depth) {
    rel += "d/";
    if (rel.size() < 3000) dir.write(rel + "zz.wav", "z");
  }
  auto walk = FolderWalk::open(dir.path().string(), {.by_name = true});
  ASSERT_TRUE(walk);
  std::size_t files = 0;
  std::size_t last_depth = 0;
  while (const auto e = walk->next()) {
    if (e->kind != EntryKind::File) continue;
    ++files;
    EXPECT_TRUE(walk->stamp()) << e->relpath;
    if (files > 1) {
      EXPECT_LT(e->depth, last_depth) << "files come deepest first on the way back";
    }
    last_depth = e->depth;
  }
  EXPECT_EQ(files, static_cast<std::size_t>(std::min(kLevels, 1499)));
}

}  // namespace
}  // namespace korval
