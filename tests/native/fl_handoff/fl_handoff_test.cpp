// The MIDI hand-off against real files and real child processes: stand-in
// FL Studio and compatibility layer scripts that record how they were
// started, and a default program for MIDI on the test's own desktop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fl_handoff/fl_handoff.h"
#include "support/private_desktop.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace korval::fl_handoff {
namespace {

namespace fs = std::filesystem;
using korval::testing::EnvGuard;
using korval::testing::read_file;
using korval::testing::TempDir;

const Bytes kMidi = {'M', 'T', 'h', 'd', 0, 0, 0, 6};

// A shell script that writes its arguments, one a line, to `record` and
// exits with `code` (after `sleep` seconds).
fs::path stand_in(const TempDir& dir, const std::string& name, const fs::path& record, int code = 0,
                  int sleep = 0) {
  auto p = dir.write(name, "#!/bin/sh\n" + (sleep ? "sleep " + std::to_string(sleep) + "\n" : std::string()) +
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                               "'\nexit " + std::to_string(code) + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Waits for a detached stand-in to have written its record.
std::string recorded(const fs::path& record) {
  for (int i = 0; i < 250 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(record) ? read_file(record) : std::string("(not started)");
}

struct Handoff {
  TempDir dir;
  EnvGuard no_fl{"FL_STUDIO_PATH", ""};
  FlHandoffSettings settings;
  Handoff() {
    settings.temp_dir = dir / "tmp";
    settings.search_roots = {dir / "Program Files" / "Image-Line",
                             dir / "Program Files (x86)" / "Image-Line"};
  }
  CommandResult send(const std::string& name, const Bytes& data = kMidi) {
    CommandBindings b;
    bind_fl_handoff_commands(b, settings);
    korval::testing::CommandHarness harness{std::move(b)};
    Json bytes = Json::array();
    for (auto c : data) bytes.push_back(c);
    return *harness.call("send_midi_to_fl", Json{{"data", bytes}, {"fileName", name}});
  }
  fs::path midi_dir() const { return settings.temp_dir / "korval-midi"; }
};

TEST(MidiHandoffName, FollowsTheNameRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"Song.MIDI", "Song.MIDI"},
      {"Bass: take 2", "Bass_ take 2.mid"},
      {"   ", "korval.mid"},
      {"", "korval.mid"},
      {"a/b\\c|d?e*f<g>h\"i", "a_b_c_d_e_f_g_h_i.mid"},
      {"tab\there", "tab\there.mid"},
      {std::string("nul\0x", 5), "nul_x.mid"},
      {"混音.mid", "混音.mid"},
      {"..", "...mid"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(midi_handoff_file_name(given), expected) << given;
}

TEST(FindFlStudio, TakesTheNewestInstallationAndPrefersFL64) {
  TempDir dir;
  const auto root = dir / "Image-Line";
  dir.write("Image-Line/FL Studio 20/FL64.exe", "x");
  dir.write("Image-Line/FL Studio 2024/FL64.exe", "x");
  dir.write("Image-Line/FL Studio 21/FL.exe", "x");
  EXPECT_EQ(find_fl_studio({dir / "missing", root}), root / "FL Studio 21" / "FL.exe");
  dir.write("Image-Line/FL Studio 21/FL64.exe", "x");
  EXPECT_EQ(find_fl_studio({root}), root / "FL Studio 21" / "FL64.exe");
  EXPECT_EQ(find_fl_studio({dir / "missing"}), fs::path());
}

TEST(SendMidiToFl, RefusesEmptyData) {
  Handoff f;
  EXPECT_EQ(f.send("x", {}).error(), "MIDI 数据为空");
  EXPECT_FALSE(fs::exists(f.midi_dir()));
}

TEST(SendMidiToFl, StartsTheProgramNamedByTheEnvironmentWithTheFile) {
  Handoff f;
  const auto record = f.dir / "fl-args.txt";
  EnvGuard fl("FL_STUDIO_PATH", stand_in(f.dir, "FL64", record).string());
  auto r = f.send("Bass: take 2");
  const auto file = f.midi_dir() / "Bass_ take 2.mid";
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), "已发送到 FL Studio\n" + file.string());
  EXPECT_EQ(read_file(file), std::string(kMidi.begin(), kMidi.end()));
  EXPECT_EQ(recorded(record), file.string() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(f.midi_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second hand-off of the same name replaces the file.
  f.dir.write("tmp/korval-midi/Bass_ take 2.mid", "old content");
  ASSERT_TRUE(f.send("Bass: take 2").is_ok());
  EXPECT_EQ(read_file(file), std::string(kMidi.begin(), kMidi.end()));
}

TEST(SendMidiToFl, SearchesTheInstallFoldersWhenTheEnvironmentNamesNoProgram) {
  Handoff f;
  const auto record = f.dir / "layer-args.txt";
  f.settings.compat_layer = stand_in(f.dir, "wine", record).string();
  f.dir.write("Program Files (x86)/Image-Line/FL Studio 21/FL64.exe", "x");
  f.dir.write("Program Files (x86)/Image-Line/FL Studio 20/FL64.exe", "x");
  const auto exe = f.dir / "Program Files (x86)" / "Image-Line" / "FL Studio 21" / "FL64.exe";
  // A folder, a missing file and a file that cannot run are no program.
  const std::string not_programs[] = {f.dir.path().string(), (f.dir / "gone").string(),
                                      f.dir.write("plain.txt", "x").string()};
  for (const auto& value : not_programs) {
    EnvGuard fl("FL_STUDIO_PATH", value);
    fs::remove(record);
    auto r = f.send("song");
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(recorded(record), exe.string() + "\n" + (f.midi_dir() / "song.mid").string() + "\n") << value;
  }
}

// Without FL Studio the file goes to the desktop's default program for MIDI
// (a handler of the test's own desktop, which records what it was given).
TEST(SendMidiToFl, OpensTheFileWithTheDefaultProgramWithoutFlStudio) {
  auto& desktop = korval::testing::PrivateDesktop::with({"audio/midi"});
  Handoff f;
  auto r = f.send("x");
  const auto file = (f.midi_dir() / "x.mid").string();
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), "未找到 FL Studio，已用默认程序打开\n" + file);
  EXPECT_EQ(desktop.take_opened(), file + "\n");
}

TEST(SendMidiToFl, UsesNoMidiFolderThatIsNotThisUsersOwn) {
  Handoff f;
  const auto elsewhere = f.dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(f.settings.temp_dir);
  fs::create_directory_symlink(elsewhere, f.midi_dir());
  auto r = f.send("x");
  EXPECT_EQ(r.error(), "创建临时目录失败：" + f.midi_dir().string() + " 不是文件夹");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  fs::remove(f.midi_dir());
  fs::create_directory(f.midi_dir());
  fs::permissions(f.midi_dir(), fs::perms::owner_all | fs::perms::others_all);
  EXPECT_EQ(f.send("x").error(), "创建临时目录失败：" + f.midi_dir().string() + " 不属于当前用户");
}

TEST(SendMidiToFl, ReportsAFileThatCannotBeWritten) {
  Handoff f;
  fs::create_directories(f.midi_dir() / "taken.mid" / "inside");
  fs::permissions(f.midi_dir(), fs::perms::owner_all);
  auto r = f.send("taken");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().rfind("写入 MIDI 失败：", 0), 0u) << r.error();
}

// Each hand-off once kept a descriptor open until the program ended, so a
// long session of hand-offs under ever new names ran out of descriptors.
TEST(SendMidiToFl, ManyHandoffsOfNewNamesKeepFewDescriptorsOpen) {
  Handoff f;
  EnvGuard fl("FL_STUDIO_PATH", "/bin/true");
  auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  ASSERT_TRUE(f.send("warm-up").is_ok());
  const auto before = open_descriptors();
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(f.send("take " + std::to_string(i)).is_ok()) << i;
  EXPECT_LE(open_descriptors(), before + 16);
  // Every file handed off is still there for the program that reads it.
  for (const int i : {0, 32, 63})
    EXPECT_EQ(read_file(f.midi_dir() / ("take " + std::to_string(i) + ".mid")),
              std::string(kMidi.begin(), kMidi.end()));
}

}  // namespace
}  // namespace korval::fl_handoff
