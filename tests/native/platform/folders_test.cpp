// The private working folder and the rename that tells a move across file
// systems apart, on real folders, links and a separate tmpfs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/directory.h"
#include "platform/folders.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EnsurePrivateFolder, MakesMissingFoldersForTheOwnerOnly) {
  TempDir dir;
  const fs::path made = dir / "a" / "b" / "work";
  ASSERT_TRUE(platform::ensure_private_folder(made).has_value());
  struct stat st {};
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call accepts the folder it made.
  EXPECT_TRUE(platform::ensure_private_folder(made).has_value());
}

TEST(EnsurePrivateFolder, RefusesWhatSomeoneElseCouldHaveMadeFirst) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  dir.write("file", "x");
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::group_all);
  fs::create_directories(dir / "others");
  fs::permissions(dir / "others", fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"link", " 不是文件夹"},  // a link to a folder is not taken for the folder
      {"file", " 不是文件夹"},
      {"open", " 不属于当前用户"},  // group may write
      {"others", " 不属于当前用户"},
  };
  for (const auto& c : cases) {
    auto r = platform::ensure_private_folder(dir / c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), (dir / c.name).string() + c.says);
  }
  // The refused link still points at its folder, untouched.
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(RenameOnOneFileSystem, RenamesOrSaysTheFileSystemsDiffer) {
  TempDir dir;
  const fs::path from = dir.write("from.bin", "new");
  const fs::path to = dir.write("to.bin", "old");
  auto same = platform::rename_on_one_file_system(from, to);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(*same, platform::Renamed::Done);
  EXPECT_EQ(slurp(to), "new");
  EXPECT_FALSE(fs::exists(from));

  auto missing = platform::rename_on_one_file_system(dir / "gone.bin", to);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  EXPECT_EQ(slurp(to), "new");

  testing::SmallTmpfs other(64 * 1024);
  if (!other.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path there = other / "target.bin";
  { std::ofstream(there) << "kept"; }
  auto across = platform::rename_on_one_file_system(to, there);
  ASSERT_TRUE(across.has_value()) << across.error();
  EXPECT_EQ(*across, platform::Renamed::OtherFileSystem);
  // Nothing moved: the caller copies first.
  EXPECT_EQ(slurp(to), "new");
  EXPECT_EQ(slurp(there), "kept");
}

}  // namespace
}  // namespace korval
