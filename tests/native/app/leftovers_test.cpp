// What a run of the program leaves in shared places and in the user's
// folders: a run killed with -9 (a real process, this test program started
// again in the part below that makes the work and waits) leaves its working
// files, and the next start's sweeps (the composition root's own) remove
// them at once, while those of a running program stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>

#include "app/bind_all_commands.h"
#include "fl_handoff/fl_handoff.h"
#include "platform/folders.h"
#include "platform/output_files.h"
#include "platform/work_entries.h"
#include "sample_lib/items_output.h"
#include "sample_lib/sample_index_files.h"
#include "support/private_desktop.h"
#include "support/temp_dir.h"

namespace korval::app {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

constexpr const char* kChildDir = "KORVAL_LEFTOVERS_CHILD_DIR";

// The run that is killed: the work of a lyric export, a picture export, an
// audio download, the call socket and a sample scan's new item list (a few
// megabytes of it), each as the program makes it, under the test's own
// temporary and data folders.
TEST(LeftoversChild, DISABLED_MakesWorkAndWaits) {
  const char* dir = std::getenv(kChildDir);
  if (dir == nullptr) GTEST_SKIP();
  (void)bind_all_commands();
  const fs::path out = fs::path(dir) / "out";
  auto staged = platform::StagedOutput::begin_new(out / "video.mp4");
  ASSERT_TRUE(staged) << staged.error();
  auto edit = platform::PrivateWorkFolder::make(platform::temp_dir(), "korval-edit-");
  auto calls = platform::PrivateWorkFolder::make(platform::temp_dir(), "korval-calls-");
  ASSERT_TRUE(edit && calls);
  std::ofstream(edit->path() / "korval-edit-1.txt") << "script";
  const fs::path download =
      platform::temp_dir() / "korval-audio-dl" / fmt::format("dl-1700000000000-{}-0.bin", ::getpid());
  ASSERT_TRUE(platform::ensure_private_folder(download.parent_path()));
  std::ofstream(download) << "half a song";
  auto held = platform::HeldWorkEntry::hold(download);
  ASSERT_TRUE(held);
  fs::create_directories(sample_lib::sample_items_path().parent_path());
  sample_lib::ItemsOutput items(sample_lib::sample_items_path(), {}, std::nullopt);
  for (int i = 0; i < 4096; ++i) items.append(std::string(1024, 'x'));
  std::ofstream(fs::path(dir) / "ready") << "ready";
  std::this_thread::sleep_for(std::chrono::minutes(10));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The sample scan's working files beside its item list.
std::vector<std::string> scan_working_files() {
  std::vector<std::string> names;
  for (const std::string& name : names_in(sample_lib::sample_items_path().parent_path()))
    if (name.starts_with(".items.jsonl.korval-")) names.push_back(name);
  return names;
}

TEST(Leftovers, WhatARunKilledWithNineLeftIsRemovedAtTheNextStart) {
  TempDir dir;
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "out");
  EnvGuard tmp("TMPDIR", (dir / "tmp").string());
  EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
  EnvGuard child_dir(kChildDir, dir.path().string());
  // A folder of the user's that merely shares a prefix is never the program's.
  const fs::path users = dir / "tmp" / "korval-ace-song-1";
  fs::create_directories(users);
  const timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, users.c_str(), hour_ago, 0), 0);

  const pid_t child = ::fork();
  if (child == 0) {
    execl("/proc/self/exe", "leftovers-child", "--gtest_filter=LeftoversChild.DISABLED_MakesWorkAndWaits",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  for (int i = 0; i < 600 && !fs::exists(dir / "ready"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(dir / "ready")) << "the child run never made its work";
  ASSERT_EQ(names_in(dir / "out").size(), 1u);
  EXPECT_TRUE(names_in(dir / "out")[0].starts_with(fmt::format(".video.mp4.korval-{}-", child)));
  ASSERT_EQ(scan_working_files().size(), 1u);
  EXPECT_TRUE(scan_working_files()[0].starts_with(fmt::format(".items.jsonl.korval-{}-", child)));

  (void)bind_all_commands();
  // While the run lives its work stays, whatever the sweeps do.
  platform::run_leftover_sweeps();
  EXPECT_EQ(names_in(dir / "out").size(), 1u);
  EXPECT_EQ(names_in(dir / "tmp").size(), 4u);
  EXPECT_EQ(names_in(dir / "tmp" / "korval-audio-dl").size(), 1u);
  EXPECT_EQ(scan_working_files().size(), 1u);

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Killed: everything is still there until the next start's sweeps, which
  // remove it at once (no waiting for the files to age).
  EXPECT_EQ(names_in(dir / "out").size(), 1u);
  EXPECT_EQ(names_in(dir / "tmp").size(), 4u);
  platform::run_leftover_sweeps();
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{});
  EXPECT_EQ(scan_working_files(), std::vector<std::string>{});
  EXPECT_EQ(names_in(dir / "tmp"), std::vector<std::string>{"korval-ace-song-1"});
  EXPECT_EQ(names_in(dir / "data" / "KORVAL" / "staged-outputs"), std::vector<std::string>{});
}

// The files a run hands to another program stay while it lives and go with
// its end, and the shared folders it made go when they are empty.
TEST(Leftovers, ANormalEndLeavesNothingInTheTemporaryFolder) {
  // The MIDI file goes to a default program of the test's own desktop, made
  // before the temporary folder is pointed at the one under test.
  (void)testing::PrivateDesktop::with({"audio/midi"});
  TempDir dir;
  fs::create_directories(dir / "tmp");
  EnvGuard tmp("TMPDIR", (dir / "tmp").string());
  fl_handoff::FlHandoffSettings settings;
  settings.temp_dir = dir / "tmp";
  const Bytes midi = {'M', 'T', 'h', 'd'};
  ASSERT_TRUE(fl_handoff::send_midi_to_fl(midi, "song", settings).is_ok());
  ASSERT_TRUE(fl_handoff::send_midi_to_fl(midi, "song", settings).is_ok());
  const fs::path handed = dir / "tmp" / "korval-midi" / "song.mid";
  ASSERT_TRUE(fs::exists(handed));
  fs::create_directories(dir / "tmp" / "korval-audio-dl");
  (void)bind_all_commands();
  platform::run_leftover_sweeps();
  EXPECT_TRUE(fs::exists(handed)) << "handed to a program that may still read it";
  // As the program ends (app_main).
  platform::remove_held_work_entries();
  platform::run_leftover_sweeps();
  EXPECT_EQ(names_in(dir / "tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace korval::app
