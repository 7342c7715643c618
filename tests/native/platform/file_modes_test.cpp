// The modes of the files the program writes through temporaries: a new file
// gets what the umask gives, a replaced one keeps its mode and group.
#include "platform/file_modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/output_files.h"
#include "support/temp_dir.h"

namespace korval::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The file mode mask of the test's process for the scope of the guard.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t old_;
};

struct FileStat {
  mode_t mode = 0;
  gid_t gid = 0;
};

FileStat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_gid};
}

// Each way the program writes a file the user keeps, writing `path`.
struct Writer {
  const char* name;
  std::function<void(const fs::path&)> write;
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"write_file_atomically", [](const fs::path& p) { ASSERT_TRUE(write_file_atomically(p, "new")); }},
      {"FileReplacement",
       [](const fs::path& p) {
         auto r = FileReplacement::open(p);
         ASSERT_TRUE(r) << r.error();
         ASSERT_TRUE(r->append("new"));
         ASSERT_TRUE(r->commit());
       }},
      {"StagedOutput",
       [](const fs::path& p) {
         auto staged = StagedOutput::begin(p);
         ASSERT_TRUE(staged) << staged.error();
         // As ffmpeg writes it: the existing temporary opened and emptied.
         std::ofstream(staged->temp_path(), std::ios::trunc) << "new";
         ASSERT_TRUE(staged->replace_target());
       }},
  };
  return all;
}

TEST(FileModes, TheUmaskIsReadWithoutChangingIt) {
  for (mode_t mask : {022, 077, 002, 027}) {
    UmaskGuard guard(mask);
    EXPECT_EQ(current_umask(), mask);
    EXPECT_EQ(new_file_mode(), 0666 & ~mask);
    EXPECT_EQ(new_folder_mode(), 0777 & ~mask);
  }
}

TEST(FileModes, ANewFileGetsWhatTheUmaskGivesAReplacedOneKeepsItsModeAndGroup) {
  for (mode_t mask : {022, 077}) {
    UmaskGuard guard(mask);
    for (const Writer& w : writers()) {
      SCOPED_TRACE(fmt::format("{} under umask {:03o}", w.name, mask));
      TempDir tmp;
      const fs::path fresh = tmp / "fresh.mp4";
      w.write(fresh);
      EXPECT_EQ(stat_of(fresh).mode, 0666 & ~mask);

      const fs::path old = tmp.write("old.mp4", "old");
      ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
      // A group of the user's other than the one a new file gets, where the
      // test may set one (root may set any).
      const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
      ASSERT_EQ(::chown(old.c_str(), static_cast<uid_t>(-1), group), 0);
      w.write(old);
      EXPECT_EQ(testing::read_file(old), "new");
      EXPECT_EQ(stat_of(old).mode, 0644u);
      EXPECT_EQ(stat_of(old).gid, group);

      const fs::path shared = tmp.write("shared.mp4", "old");
      ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
      w.write(shared);
      EXPECT_EQ(stat_of(shared).mode, 0664u) << "the replaced file's mode, not the umask's";
    }
  }
}

TEST(FileModes, NewFilesMadeWholeOrUniqueGetTheUmasksMode) {
  for (mode_t mask : {022, 077}) {
    UmaskGuard guard(mask);
    TempDir tmp;
    const std::string bytes = "new";
    ASSERT_TRUE(write_new_file_atomically(tmp / "made.bin",
                                          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(stat_of(tmp / "made.bin").mode, 0666 & ~mask);
    auto unique = create_unique_file(tmp.path(), [](unsigned n) { return fmt::format("take-{}.mid", n); });
    ASSERT_TRUE(unique);
    EXPECT_EQ(stat_of(*unique).mode, 0666 & ~mask);
    auto staged = StagedOutput::begin_new(tmp / "clip.mp3");
    ASSERT_TRUE(staged);
    auto placed = staged->place_if_free(tmp / "clip.mp3");
    ASSERT_TRUE(placed && *placed);
    EXPECT_EQ(stat_of(tmp / "clip.mp3").mode, 0666 & ~mask);
  }
}

}  // namespace
}  // namespace korval::platform
