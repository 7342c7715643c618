// Work files in shared places: what a crashed run left is removed, what a
// running program holds (this one or another) is not, nor anything that is
// not ours; what this program holds goes at its end.
#include "platform/work_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/piped_child.h"
#include "support/temp_dir.h"

namespace korval::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// As a crashed run leaves it: last changed an hour ago.
fs::path old_entry(const fs::path& path, bool folder = false) {
  if (folder) {
    fs::create_directories(path / "inside");
    std::ofstream(path / "inside" / "rec.webm") << "frames";
  } else {
    std::ofstream(path) << "partial";
  }
  const std::time_t hour_ago = std::time(nullptr) - 3600;
  const utimbuf times{hour_ago, hour_ago};
  ::utime(path.c_str(), &times);
  return path;
}

bool starts_with_dl(std::string_view name) { return name.starts_with("dl-"); }

TEST(WorkEntries, LeftoversGoUnlessHeldYoungOrNotMatching) {
  TempDir dir;
  const fs::path crashed = old_entry(dir / "dl-1-100-0.bin");
  const fs::path crashed_folder = old_entry(dir / "dl-folder", true);
  const fs::path other = old_entry(dir / "song.mp3");
  const fs::path young = dir / "dl-2-100-0.bin";
  std::ofstream(young) << "just made";
  const fs::path link = dir / "dl-link";
  fs::create_symlink(other, link);

  // Another running program holds one: flock(1) keeps the lock while its
  // sleep runs (-o: flock alone holds it, so its end lets go of it).
  const fs::path elsewhere = old_entry(dir / "dl-3-200-0.bin");
  ChildSpec holder;
  holder.program = "/usr/bin/flock";
  holder.args = {"-x", "-o", elsewhere.string(), "sh", "-c", "echo held; exec sleep 600"};
  auto running = PipedChild::start(holder, ChildInput::DevNull);
  ASSERT_TRUE(running) << running.error();
  ASSERT_TRUE((*running)->read_line(std::nullopt));
  // This program holds one.
  const fs::path ours = old_entry(dir / "dl-4-300-0.bin");
  auto held = HeldWorkEntry::hold(ours);
  ASSERT_TRUE(held) << held.error();

  remove_unheld_work_entries(dir.path(), starts_with_dl);
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(crashed_folder));
  for (const fs::path& kept : {other, young, elsewhere, ours}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(link));

  // Once the other program has ended, its entry is a leftover like any other.
  (*running)->kill();
  ASSERT_TRUE((*running)->wait());
  remove_unheld_work_entries(dir.path(), starts_with_dl);
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::exists(ours));
}

TEST(WorkEntries, TheProgramsEndRemovesWhatItStillHolds) {
  TempDir dir;
  const fs::path file = old_entry(dir / "dl-5.bin");
  const fs::path folder = old_entry(dir / "korval-lyric-x", true);
  const fs::path done = old_entry(dir / "dl-6.bin");
  auto held_file = HeldWorkEntry::hold(file);
  auto held_folder = HeldWorkEntry::hold(folder);
  ASSERT_TRUE(held_file && held_folder);
  {
    // Work that has ended lets go of its entry: it is not removed for it.
    auto finished = HeldWorkEntry::hold(done);
    ASSERT_TRUE(finished);
  }
  // A second hold of a held entry is refused.
  EXPECT_FALSE(HeldWorkEntry::hold(file));

  remove_held_work_entries();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(done));
}

}  // namespace
}  // namespace korval::platform
