// Files a child writes through a temporary beside its target, the "file:"
// arguments, and names made up exclusively.
#include "platform/output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/directory.h"
#include "support/temp_dir.h"

namespace korval::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Checks that a write to a target goes to a temporary in the target's own folder and reaches the
// target only through a separate placing step. A test begins a staged output, writes to its
// temporary path, then drops it, replaces the target, or places it under a name that must be free;
// the file's text and the sorted folder listing tell what happened. The process id inside a
// temporary's name decides whether it is a leftover, so one helper supplies the id of an ended
// process. Path arguments, file identity and exclusive creation by many threads are checked
// separately.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended and been reaped.
long ended_process_id() {
  // The child leaves through _exit, so it runs none of the test program's exit handlers and does
  // not flush stdio buffers copied from the parent.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  // An unreaped child still holds its id as a zombie and would look like an existing process. The
  // wait frees the id, and the test relies on it not being reused while it runs.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(OutputArguments, OutputsAreAbsoluteLocalFiles) {
  // The path follows the prefix unchanged: the space is not percent-encoded as it would be in a
  // URL.
  EXPECT_EQ(output_file_argument("/a/b c.mp4").value(), "file:/a/b c.mp4");
  // None of these begins with a slash, and that alone sets them apart from the accepted path; the
  // empty text is refused with the same message.
  for (const char* refused : {"-version", "http://127.0.0.1:9/upload.mp4", "tee:/a|/b", "out.mp4", ""}) {
    auto r = output_file_argument(refused);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), fmt::format("输出路径必须是完整的绝对路径：{}", refused));
  }
  // An input need not be absolute. The prefix keeps a name that starts with a dash from being read
  // as an option.
  EXPECT_EQ(input_file_argument("-i"), "file:-i");
}

TEST(SameFile, LinksAndSecondNamesAreOneFile) {
  TempDir tmp;
  const fs::path song = tmp.write("song.wav", "RIFF");
  // Holds the same bytes as song.wav, so a comparison by content would fail the check below that
  // expects two different files.
  const fs::path other = tmp.write("other.wav", "RIFF");
  fs::create_symlink(song, tmp / "link.wav");
  fs::create_hard_link(song, tmp / "hard.wav");
  EXPECT_TRUE(same_file(song, tmp / "link.wav"));
  EXPECT_TRUE(same_file(tmp / "hard.wav", tmp / "link.wav"));
  EXPECT_TRUE(same_file(song, tmp / "." / "song.wav"));
  EXPECT_FALSE(same_file(song, other));
  // A path that cannot be looked up answers false rather than failing.
  EXPECT_FALSE(same_file(song, tmp / "missing.wav"));
}

TEST(StagedOutput, TheTargetChangesOnlyWhenTheWrittenFileIsPlaced) {
  TempDir tmp;
  const fs::path target = tmp.write("out/video.mp4", "old video");
  ::chmod(target.c_str(), 0640);
  {
    auto staged = StagedOutput::begin(target);
    ASSERT_TRUE(staged) << staged.error();
    const fs::path temp = staged->temp_path();
    // Being in one folder puts both names on one file system, which rename needs to swap the file
    // in a single step.
    EXPECT_EQ(temp.parent_path(), target.parent_path());
    EXPECT_TRUE(
        temp.filename().string().starts_with(".video.mp4.korval-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(temp.extension(), ".mp4");  // ffmpeg picks the format by it
    EXPECT_EQ(staged->argument(), "file:" + temp.string());
    // The old file's mode is on the temporary before anything is written, so replacing the target
    // does not change its permissions.
    EXPECT_EQ(permission_bits(temp), 0640u);
    // The stream is an unnamed object, so it is flushed and closed at the end of this statement.
    // The later writes in this form rely on the same thing before they place the file.
    std::ofstream(temp) << "half a vid";
    EXPECT_EQ(read_file(target), "old video");
  }
  // Dropped without being placed: the old file whole, no temporary left.
  EXPECT_EQ(read_file(target), "old video");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"video.mp4"});

  auto staged = StagedOutput::begin(target);
  ASSERT_TRUE(staged);
  std::ofstream(staged->temp_path()) << "new video";
  ASSERT_TRUE(staged->replace_target());
  EXPECT_EQ(read_file(target), "new video");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"video.mp4"});

  // A link is followed: the file it names is replaced, the link stays.
  fs::create_symlink(target, tmp / "link.mp4");
  auto through_link = StagedOutput::begin(tmp / "link.mp4");
  ASSERT_TRUE(through_link);
  // The link is resolved at the beginning. A rename onto the link's own path would put a regular
  // file where the link was.
  EXPECT_EQ(through_link->target(), target);
  std::ofstream(through_link->temp_path()) << "third";
  ASSERT_TRUE(through_link->replace_target());
  EXPECT_TRUE(fs::is_symlink(tmp / "link.mp4"));
  EXPECT_EQ(read_file(target), "third");
}

TEST(StagedOutput, RefusesWhatItCannotReplaceSafely) {
  TempDir tmp;
  fs::create_directories(tmp / "folder.mp4");
  EXPECT_FALSE(StagedOutput::begin(tmp / "folder.mp4"));
  EXPECT_FALSE(StagedOutput::begin(tmp.fifo("pipe.mp4")));
  EXPECT_EQ(StagedOutput::begin("relative.mp4").error(), "输出路径必须是完整的绝对路径：relative.mp4");
  // A missing parent folder is not created; the caller gets the system's ENOENT text, error number
  // 2.
  EXPECT_EQ(StagedOutput::begin(tmp / "missing" / "v.mp4").error(), "No such file or directory (os error 2)");
}

TEST(StagedOutput, LeftoversOfEndedRunsAreRemovedByTheNextWriteToThatTarget) {
  TempDir tmp;
  const fs::path target = tmp.write("v.mp4", "old");
  const long ended = ended_process_id();
  // Both leftovers carry the ended process's id, but in two forms: one ends in the target's
  // extension, the other in ".tmp".
  const fs::path crashed = tmp.write(fmt::format(".v.mp4.korval-{}-abcdef.mp4", ended), "partial");
  const fs::path copy = tmp.write(fmt::format(".v.mp4.korval-{}-3.tmp", ended), "a copy across file systems");
  // Kept: entries of another form, whatever their prefix (a rollback link,
  // a running import's temporary, a name without a writer); temporaries
  // still being written, by a running process (this one's parent) or by
  // this process; and another target's leftover.
  const std::vector<fs::path> kept = {
      tmp.write(".v.mp4.korval-previous", "the rollback link"),
      tmp.write(fmt::format(".v.mp4.korval-import-{}", ended), "an import's copy"),
      tmp.write(".v.mp4.korval-abcdef", "no writer named"),
      tmp.write(fmt::format(".v.mp4.korval-{}-abcdef.wav", ended), "another extension"),
      tmp.write(fmt::format(".v.mp4.korval-{}-abcdef.mp4", ::getppid()), "busy"),
      tmp.write(fmt::format(".v.mp4.korval-{}-abcdef.mp4", ::getpid()), "this run's"),
      tmp.write(fmt::format(".w.mp4.korval-{}-abcdef.mp4", ended), "not ours to judge"),
  };
  // The clean-up belongs to beginning, not placing: nothing is written or placed here, yet both
  // leftovers must be gone.
  auto staged = StagedOutput::begin(target);
  ASSERT_TRUE(staged);
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(copy));
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(read_file(target), "old");
}

TEST(StagedOutput, PlacedOnlyUnderAFreeName) {
  TempDir tmp;
  const fs::path mine = tmp.write("song.mp3", "the user's song");
  // Beginning succeeds although the name is taken; whether a name is free is decided only when the
  // file is placed.
  auto staged = StagedOutput::begin_new(mine);
  ASSERT_TRUE(staged);
  std::ofstream(staged->temp_path()) << "clip";
  // A taken name is a successful result holding false, not an error. The temporary survives it, so
  // the same staged output can be tried under the next name.
  auto taken = staged->place_if_free(mine);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
  EXPECT_EQ(read_file(mine), "the user's song");
  auto placed = staged->place_if_free(tmp / "song (2).mp3");
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed);
  EXPECT_EQ(read_file(tmp / "song (2).mp3"), "clip");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"song (2).mp3", "song.mp3"}));
}

TEST(UniqueFiles, RunsAtTheSameMomentGetFilesOfTheirOwn) {
  TempDir tmp;
  const fs::path existing = tmp.write("rec-1.webm", "someone's recording");
  constexpr int kRuns = 20;
  // Given its full size before the threads start, so each thread assigns only its own element and
  // no lock is needed.
  std::vector<std::string> made(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      // Number 1 is already on disk, so the threads must get past that name as well as past each
      // other's.
      auto path = create_unique_file(
          tmp.path(), [](unsigned n) { return fmt::format("rec-{}.webm", n); }, 0600);
      made[i] = path ? path->string() : "failed: " + path.error();
    });
  }
  for (auto& t : threads) t.join();
  const std::set<std::string> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(distinct.count(existing.string()), 0u);
  EXPECT_EQ(read_file(existing), "someone's recording");
  for (const auto& path : made) {
    EXPECT_EQ(permission_bits(path), 0600u) << path;
    EXPECT_EQ(fs::file_size(path), 0u);
  }
  // A planted link is never written through.
  fs::create_symlink(existing, tmp / "x-1");
  // Numbering starts at 1. The link occupies x-1, and exclusive creation counts a link as an
  // existing entry, so x-2 is the first free name.
  EXPECT_EQ(create_unique_file(tmp.path(), [](unsigned n) { return fmt::format("x-{}", n); }).value(),
            tmp / "x-2");
  EXPECT_EQ(read_file(existing), "someone's recording");
}

}  // namespace
}  // namespace korval::platform
