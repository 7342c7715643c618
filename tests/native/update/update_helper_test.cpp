// The update helper end to end in a temporary install tree: a real helper
// process, a real program process to wait for, real files and archives.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "update/apply_spec.h"
#include "update/sha256.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "zip_builder.h"
#include "support/test_paths.h"

// POSIX leaves the declaration of this variable to the program. It is passed to posix_spawn so
// that the child inherits the environment.
extern char** environ;

namespace korval::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_zip;
using testing::ZipEntry;

// A child that ends on its own after a moment, standing for the program
// that is about to exit; it leaves a file behind as it ends.
class ExitingProgram {
 public:
  // The colon command does nothing, but its redirection creates the marker, whose time of writing
  // then tells when the child ended.
  explicit ExitingProgram(const fs::path& ended_marker) {
    std::string script = "sleep 0.3; : > '" + ended_marker.string() + "'";
    std::vector<std::string> args = {"/bin/sh", "-c", script};
    // These pointers reach into the strings of args, so args must not change from here until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number, not -1. Setting pid_ to 0 on failure keeps the
    // destructor from signalling, as kill with pid 0 would hit the whole process group of the
    // tests.
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  // Until this reaps it, the ended child is a zombie that still holds its pid. The signal
  // therefore cannot reach an unrelated process, and the helper cannot count on the pid vanishing
  // while it waits.
  ~ExitingProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// Each test builds install and work, describes the change in work/apply.json, runs the real helper
// on it and then examines the tree, the log and the restart note. root must stay the first member,
// because the other paths are built from it.
class UpdateHelperTest : public ::testing::Test {
 protected:
  TempDir root;
  fs::path install = root / "install";
  fs::path work = root / "work";
  fs::path program = install / "korval-tonvera";
  fs::path restarted = root / "restarted";

  void SetUp() override {
    fs::create_directories(install);
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all);
    // The program, started again by the helper, notes that it ran.
    root.write("install/korval-tonvera", "#!/bin/sh\necho started >> '" + restarted.string() + "'\n");
    // Without the execute bit the helper could not start the script, and every check for a restart
    // would fail.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  // A download in the work folder and its pair in the task.
  ApplyFile download(const std::string& rel, const std::string& content, const std::string& dest_rel) {
    // The checksum is taken now, from the file just written. A test that changes the source
    // afterwards gets a task whose checksum no longer fits.
    auto src = root.write("work/" + rel, content);
    return {src.string(), (install / dest_rel).string(), *sha256_file_hex(src)};
  }

  // Tests with no program to wait for leave pid at 0. The runtime fields stay at their defaults,
  // which makes this a task of plain files only.
  ApplySpec task(std::vector<ApplyFile> files, pid_t pid = 0) {
    ApplySpec spec;
    spec.pid = static_cast<std::uint32_t>(pid);
    spec.exe = program.string();
    spec.files = std::move(files);
    return spec;
  }

  // Runs the helper to its end; returns its exit status.
  int run_helper(const ApplySpec& spec, pid_t pid = 0) {
    // The temporary stream closes at the end of this statement, so the task is fully on disk
    // before the helper starts.
    std::ofstream(work / "apply.json", std::ios::binary) << apply_spec_text(spec);
    return run_helper_raw(pid);
  }

  // Runs the helper on whatever apply.json holds, so a test can supply a broken one. The program
  // path and pid also go on the command line, which lets the helper restart the program when the
  // task cannot be read.
  int run_helper_raw(pid_t pid) {
    platform::RunOptions options;
    options.time_limit = std::chrono::seconds(60);
    // Short waits and three attempts 10 ms apart keep the failing cases quick; the 60 second limit
    // ends a helper that hangs.
    auto r = platform::run_process(
        {testing::update_helper_program(), (work / "apply.json").string(), program.string(),
         std::to_string(pid), "--poll-ms", "20", "--settle-ms", "0", "--attempts", "3", "--retry-ms", "10"},
        options);
    EXPECT_TRUE(r) << r.error();
    // -1 matches neither 0 nor 1, the two results the tests expect, so the caller's check fails as
    // well.
    if (!r) return -1;
    EXPECT_FALSE(r->timed_out);
    return r->exit_code;
  }

  // The restarted program runs detached; give it a moment to leave its note.
  bool program_restarted() const {
    // Returns as soon as the note exists and gives up after 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(restarted); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(restarted);
  }

  // A missing log reads as empty, so comparing with "" accepts both.
  std::string log() const { return fs::exists(work / "apply.log") ? read_file(work / "apply.log") : ""; }

  // Names in the install tree left by the helper's temporary files.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(install)) {
      // The leading dot matters: the program itself is called korval-tonvera and must not be
      // counted.
      if (e.path().filename().string().find(".korval-") != std::string::npos)
        out.push_back(e.path().string());
    }
    return out;
  }

  static fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions(); }
};

TEST_F(UpdateHelperTest, WaitsForProgramThenReplacesFilesKeepingModes) {
  root.write("install/lib/a.so", "old a");
  root.write("install/bin/tool", "old tool");
  // Mode 0711 is unlike what a newly written file gets, so keeping it can be told apart from
  // chance.
  fs::permissions(install / "bin/tool",
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ExitingProgram running(root / "ended");

  // One file to replace, one whose folders do not exist yet, and one whose mode must be kept. The
  // pid goes into both the task and the command line.
  ApplySpec spec =
      task({download("lib/a.so", "new a", "lib/a.so"), download("new/dir/c.json", "{}", "new/dir/c.json"),
            download("bin/tool", "new tool", "bin/tool")},
           running.pid());
  ASSERT_EQ(run_helper(spec, running.pid()), 0) << log();

  EXPECT_EQ(read_file(install / "lib/a.so"), "new a");
  EXPECT_EQ(read_file(install / "new/dir/c.json"), "{}");
  EXPECT_EQ(read_file(install / "bin/tool"), "new tool");
  // The replaced executable stays executable although its download is not.
  EXPECT_EQ(mode_of(install / "bin/tool"),
            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Files were touched only after the program had gone.
  ASSERT_TRUE(fs::exists(root / "ended"));
  // Not earlier, rather than strictly later, because two writes close together may get the same
  // time stamp.
  EXPECT_GE(fs::last_write_time(install / "lib/a.so"), fs::last_write_time(root / "ended"));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(program_restarted());
}

TEST_F(UpdateHelperTest, DestinationThatStaysUnwritableRollsBackAndLogs) {
  root.write("install/a.dll", "old a");
  // The inner folder keeps b.dat from being empty, so it cannot simply be replaced by a file,
  // however often the helper tries.
  fs::create_directories(install / "b.dat" / "inner");  // a folder where a file must go
  // The failing file comes last, so when the helper takes the files in order, a.dll and
  // fresh/n.txt are already in place and have to be undone.
  ApplySpec spec = task({download("a.dll", "new a", "a.dll"), download("fresh/n.txt", "n", "fresh/n.txt"),
                         download("b.dat", "new b", "b.dat")});
  EXPECT_EQ(run_helper(spec), 1);

  EXPECT_EQ(log(), "无法替换 " + (install / "b.dat").string() + "\n");
  EXPECT_EQ(read_file(install / "a.dll"), "old a");
  EXPECT_FALSE(fs::exists(install / "fresh")) << "a folder made for a new file goes again";
  EXPECT_TRUE(fs::is_directory(install / "b.dat" / "inner"));
  EXPECT_TRUE(leftovers().empty());
  // The program is started again after a failed update too; otherwise the user would be left with
  // nothing running.
  EXPECT_TRUE(program_restarted());
}

TEST_F(UpdateHelperTest, DownloadChangedAfterVerificationIsNotCopied) {
  root.write("install/a.dll", "old a");
  ApplyFile f = download("a.dll", "new a", "a.dll");
  // download() has already put the checksum of "new a" into f, so the source on disk now disagrees
  // with the task.
  root.write("work/a.dll", "tampered");
  EXPECT_EQ(run_helper(task({f})), 1);
  EXPECT_EQ(read_file(install / "a.dll"), "old a");
  EXPECT_EQ(log(), "更新文件校验失败：" + f.src + "\n");
  EXPECT_TRUE(program_restarted());
}

TEST_F(UpdateHelperTest, UnreadableTaskStillRestartsAndLogs) {
  std::ofstream(work / "apply.json") << "{not json";
  EXPECT_EQ(run_helper_raw(0), 1);
  // Only the fixed beginning is compared, since the cause that follows depends on the parser.
  EXPECT_EQ(log().rfind("无法读取更新任务：", 0), 0u) << log();
  EXPECT_TRUE(program_restarted());
}

// With the program gone there is nothing to restart, yet the files are still applied and this
// counts as success: status 0 and no log.
TEST_F(UpdateHelperTest, MissingProgramIsNotStarted) {
  fs::remove(program);
  root.write("install/a.dll", "old");
  EXPECT_EQ(run_helper(task({download("a.dll", "new", "a.dll")})), 0);
  EXPECT_EQ(read_file(install / "a.dll"), "new");
  EXPECT_EQ(log(), "");
}

class RuntimeArchiveTest : public UpdateHelperTest {
 protected:
  fs::path runtime = install / "stem-runtime";

  void SetUp() override {
    // The base must run first: it lays out the install and work folders this builds on.
    UpdateHelperTest::SetUp();
    root.write("install/stem-runtime/RUNTIME_VERSION", "1.0\n");
    root.write("install/stem-runtime/old-only.txt", "old");
  }

  // The checksum is read from the archive as it is now, so the zip must be in its final state
  // before this is called.
  ApplySpec runtime_task(const fs::path& zip, std::vector<ApplyFile> files = {}) {
    ApplySpec spec = task(std::move(files));
    spec.runtime_zip = zip.string();
    spec.runtime_dest = runtime.string();
    // The β is one character but two bytes in UTF-8, so a stamp made byte by byte would end in two
    // question marks instead of one.
    spec.runtime_version = "2.0-β";
    spec.runtime_stamp = (runtime / "RUNTIME_VERSION").string();
    spec.runtime_sha256 = *sha256_file_hex(zip);
    return spec;
  }

  // The python folder is what the test archives would bring in, so its absence shows that no part
  // of them arrived.
  void expect_runtime_untouched() {
    EXPECT_EQ(read_file(runtime / "RUNTIME_VERSION"), "1.0\n");
    EXPECT_EQ(read_file(runtime / "old-only.txt"), "old");
    EXPECT_FALSE(fs::exists(runtime / "python"));
  }
};

TEST_F(RuntimeArchiveTest, UnpacksIntoFreshFolderAndStamps) {
  // What the runtime gathered since it was installed (model weights, a
  // switched package) is not in the archive and must survive the update.
  root.write("install/stem-runtime/torch/hub/checkpoints/weights.th", "weights");
  // x.py is also in the archive and gets replaced, old.py is not and stays, and the folder
  // "replaced" has to give way to a file of the same name.
  root.write("install/stem-runtime/lib/x.py", "x = 0\n");
  root.write("install/stem-runtime/lib/old.py", "old = 1\n");
  root.write("install/stem-runtime/replaced/by-file.txt", "old");
  auto zip = work / "stem-runtime.zip";
  // The third value is the Unix mode with its file type: 040755 is a folder, 0100755 an executable
  // regular file.
  write_zip(zip, {{"python/", "", 040755},
                  {"python/bin/python3", "#!/bin/sh\n", 0100755},
                  {"lib/x.py", "x = 1\n"},
                  {"replaced", "now a file"}});
  ASSERT_EQ(run_helper(runtime_task(zip)), 0) << log();

  EXPECT_EQ(read_file(runtime / "python/bin/python3"), "#!/bin/sh\n");
  // Only the owner's execute bit is compared, so the other permission bits may differ from the
  // archive.
  EXPECT_EQ(mode_of(runtime / "python/bin/python3") & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read_file(runtime / "lib/x.py"), "x = 1\n");
  // One question mark per character outside ASCII, one line end.
  EXPECT_EQ(read_file(runtime / "RUNTIME_VERSION"), "2.0-?\n");
  // Unpacked over what was there: the archive's files win, the others stay.
  EXPECT_EQ(read_file(runtime / "old-only.txt"), "old");
  EXPECT_EQ(read_file(runtime / "torch/hub/checkpoints/weights.th"), "weights");
  EXPECT_EQ(read_file(runtime / "lib/old.py"), "old = 1\n");
  EXPECT_EQ(read_file(runtime / "replaced"), "now a file");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(program_restarted());
}

TEST_F(RuntimeArchiveTest, FilesOnlyNeverTouchTheStamp) {
  root.write("install/a.dll", "old");
  ApplySpec spec = task({download("a.dll", "new", "a.dll")});
  // A version without an archive must not be stamped, or the old runtime would pass for 9.9.
  spec.runtime_version = "9.9";
  ASSERT_EQ(run_helper(spec), 0) << log();
  EXPECT_EQ(read_file(install / "a.dll"), "new");
  expect_runtime_untouched();
}

TEST_F(RuntimeArchiveTest, CorruptArchiveChangesNothing) {
  root.write("install/a.dll", "old a");
  auto zip = work / "stem-runtime.zip";
  const std::string payload(4096, 'p');
  write_zip(zip, {{"python/bin/python3", payload, 0100755}});
  std::string bytes = read_file(zip);
  auto at = bytes.find(payload);
  // The payload can be found only if the zip stores it uncompressed; the change below relies on
  // that.
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'q';  // the stored data no longer matches its CRC
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;

  // The task is made after the damage, so its checksum fits the damaged archive and the fault
  // shows up only while unpacking. a.dll travels along to show that the failure also leaves plain
  // files as they were.
  EXPECT_EQ(run_helper(runtime_task(zip, {download("a.dll", "new a", "a.dll")})), 1);
  EXPECT_EQ(log().rfind("运行时解压失败", 0), 0u) << log();
  EXPECT_EQ(read_file(install / "a.dll"), "old a");
  expect_runtime_untouched();
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(program_restarted());
}

// The fixed line stays whole for whoever reads the log; what went wrong
// follows on a line of its own.
TEST_F(RuntimeArchiveTest, UnpackFailureLogsTheFixedLineThenItsCause) {
  struct Case {
    const char* name;
    std::string archive;  // the bytes of the runtime archive
    bool wrong_checksum;
    std::string cause;
  };
  // Returns the bytes rather than a path, so the next call may overwrite made.zip.
  const auto zip_bytes = [&](const std::vector<ZipEntry>& entries) {
    write_zip(work / "made.zip", entries);
    return read_file(work / "made.zip");
  };
  const Case cases[] = {
      {"checksum", zip_bytes({{"python/bin/python3", "#!/bin/sh\n", 0100755}}), true, "运行时压缩包校验不符"},
      {"escaping entry", zip_bytes({{"../escaped.txt", "bad"}}), false,
       "archive entry outside the runtime folder: ../escaped.txt"},
      {"no archive", "not a zip at all", false, "Not a zip archive"},
  };
  for (const auto& c : cases) {
    const auto zip = work / "stem-runtime.zip";
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << c.archive;
    ApplySpec spec = runtime_task(zip);
    // The right length for a SHA-256 in hex, but not the archive's sum. The other two cases keep
    // the true sum and so get past this check to the archive reader.
    if (c.wrong_checksum) spec.runtime_sha256 = std::string(64, '0');
    // Each round must see only its own log. Removing a file that is not there is no error, so the
    // first round passes too.
    fs::remove(work / "apply.log");
    EXPECT_EQ(run_helper(spec), 1) << c.name;
    EXPECT_EQ(log(), "运行时解压失败\n" + c.cause + "\n") << c.name;
    expect_runtime_untouched();
  }
}

TEST_F(RuntimeArchiveTest, HostileEntriesWriteNothingOutside) {
  // In turn: a climb out by "..", an absolute path, a symbolic link (0120777), a drive letter, a
  // climb written with backslashes, and a character device (0020644).
  const std::vector<std::vector<ZipEntry>> archives = {
      {{"ok.txt", "fine"}, {"../escaped.txt", "bad"}},
      {{"/tmp/korval-absolute-escape.txt", "bad"}},
      {{"python/link", "/etc/passwd", 0120777}},
      {{"C:/windows.txt", "bad"}},
      {{"a\\..\\..\\escaped.txt", "bad"}},
      {{"dev", "", 0020644}},
  };
  for (std::size_t i = 0; i < archives.size(); ++i) {
    auto zip = work / ("hostile-" + std::to_string(i) + ".zip");
    write_zip(zip, archives[i]);
    fs::remove(work / "apply.log");
    EXPECT_EQ(run_helper(runtime_task(zip)), 1) << i;
    EXPECT_EQ(log().rfind("运行时解压失败", 0), 0u) << i << ": " << log();
    expect_runtime_untouched();
    // From stem-runtime, ../escaped.txt would land in install; the next check looks one folder
    // higher.
    EXPECT_FALSE(fs::exists(install / "escaped.txt")) << i;
    EXPECT_FALSE(fs::exists(root / "escaped.txt")) << i;
    EXPECT_FALSE(fs::exists("/tmp/korval-absolute-escape.txt")) << i;
    EXPECT_TRUE(leftovers().empty()) << i;
  }
}

}  // namespace
}  // namespace korval::update
