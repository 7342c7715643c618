// Reading one folder entry by entry, with the kind and stamp of each entry
// itself: links are reported, never followed nor entered, names keep their
// raw bytes, and folders that cannot be opened say why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/folder_reader.h"
#include "support/temp_dir.h"

namespace korval {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FolderReader;
using testing::TempDir;

// What the tests keep of an entry; the name is the key of the map that holds it.
struct Seen {
  EntryKind kind;
  std::uint64_t size;
  std::int64_t modified;
};

// Reads the folder until next() gives nothing. The checks are EXPECTs, so one bad entry is
// reported and the rest are still collected.
std::map<std::string, Seen> read_all(FolderReader& folder) {
  std::map<std::string, Seen> seen;
  while (const auto e = folder.next()) {
    // A folder holds a name once, so meeting it again means the reader gave one entry twice.
    EXPECT_FALSE(seen.contains(std::string(e->name))) << e->name;
    const auto stamp = folder.stamp(e->name);
    EXPECT_TRUE(stamp) << e->name;
    // A failed stamp is stored as size 0 and time 0. The EXPECT above tells it from an entry whose
    // stamp really is zero.
    seen[std::string(e->name)] = {e->kind, stamp ? stamp->size : 0, stamp ? stamp->modified : 0};
  }
  return seen;
}

// Sets access and modification time alike, in whole seconds, on the entry itself even if it is a
// link. The ASSERT leaves only this helper on failure; the calling test goes on.
void set_modified(const fs::path& p, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(FolderReader, GivesEachEntrysOwnKindAndStampWithoutFollowingLinks) {
  TempDir dir;
  dir.write("song.wav", "0123456789");
  set_modified(dir / "song.wav", 1700000000);
  dir.write("old.wav", "x");
  set_modified(dir / "old.wav", -86400);  // before 1970
  fs::create_directory(dir / "pack");
  dir.write("pack/inner.wav", "inner");
  fs::create_symlink(dir / "song.wav", dir / "file-link");
  fs::create_directory_symlink(dir / "pack", dir / "folder-link");
  // Nothing is at the path this link holds, so a stamp taken through the link would fail.
  fs::create_symlink(dir / "missing", dir / "dangling");
  // A plain open of a pipe for reading waits for a writer, and none comes here; kind and stamp
  // have to be had without that.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto folder = FolderReader::open(dir.path().string());
  ASSERT_TRUE(folder) << folder.error();
  const auto seen = read_all(*folder);

  // Two files, one folder, three links and the pipe make seven; inner.wav is a level down and must
  // not appear.
  ASSERT_EQ(seen.size(), 7u);  // "." and ".." are no entries
  EXPECT_EQ(seen.at("song.wav").kind, EntryKind::File);
  EXPECT_EQ(seen.at("song.wav").size, 10u);
  EXPECT_EQ(seen.at("song.wav").modified, 1700000000);
  // A time before 1970 is given as 0: the -86400 set above does not come back as a negative
  // number.
  EXPECT_EQ(seen.at("old.wav").modified, 0);
  EXPECT_EQ(seen.at("pack").kind, EntryKind::Folder);
  EXPECT_EQ(seen.at("pipe").kind, EntryKind::Other);
  // A link is itself: its size is that of the path it holds, not its target's.
  for (const char* link : {"file-link", "folder-link", "dangling"}) {
    EXPECT_EQ(seen.at(link).kind, EntryKind::Other) << link;
    EXPECT_EQ(seen.at(link).size, fs::read_symlink(dir / link).string().size()) << link;
  }
}

TEST(FolderReader, EntersFoldersButNeverALinkToOne) {
  TempDir dir;
  fs::create_directory(dir / "pack");
  dir.write("pack/inner.wav", "inner");
  fs::create_directory_symlink(dir / "pack", dir / "folder-link");
  auto folder = FolderReader::open(dir.path().string());
  ASSERT_TRUE(folder);

  auto inner = folder->open_child("pack");
  ASSERT_TRUE(inner) << inner.error();
  const auto seen = read_all(*inner);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.at("inner.wav").size, 5u);

  // The same folder opened under its own name just above, so the refusal is due to the link alone.
  auto through_link = folder->open_child("folder-link");
  ASSERT_FALSE(through_link);
  // Only the marker of a system error is looked for, not its number.
  EXPECT_NE(through_link.error().find("(os error"), std::string::npos) << through_link.error();
}

TEST(FolderReader, StartsThroughALinkNamingTheFolder) {
  TempDir dir;
  fs::create_directory(dir / "library");
  dir.write("library/a.wav", "a");
  fs::create_directory_symlink(dir / "library", dir / "chosen");
  // The starting path may be a link, unlike a name given to open_child().
  auto folder = FolderReader::open((dir / "chosen").string());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(read_all(*folder).count("a.wav"), 1u);
}

TEST(FolderReader, KeepsNamesThatAreNoTextByteForByte) {
  TempDir dir;
  const std::string folder_name = "Vol \xff\xfe";
  // The escape \x28 ends at the dot; a hex digit right after it would be read as part of it.
  const std::string file_name = "kick \xc3\x28.wav";  // a broken two-byte sequence
  fs::create_directory(dir / folder_name);
  dir.write(folder_name + "/" + file_name, "abc");
  auto folder = FolderReader::open(dir.path().string());
  ASSERT_TRUE(folder);
  const auto seen = read_all(*folder);
  ASSERT_EQ(seen.count(folder_name), 1u);
  EXPECT_EQ(seen.at(folder_name).kind, EntryKind::Folder);

  // The name goes back in with the bytes it came out with, so a reader that repaired names could
  // not find the folder.
  auto inner = folder->open_child(folder_name);
  ASSERT_TRUE(inner) << inner.error();
  const auto inside = read_all(*inner);
  ASSERT_EQ(inside.count(file_name), 1u);
  EXPECT_EQ(inside.at(file_name).size, 3u);
}

TEST(FolderReader, SaysWhyAFolderCannotBeOpened) {
  TempDir dir;
  dir.write("file.wav", "x");
  fs::create_directory(dir / "sealed");
  struct Case {
    const char* what;
    Result<FolderReader> opened;
  };
  auto root = FolderReader::open(dir.path().string());
  ASSERT_TRUE(root);
  // All four are opened before any is checked, two by path and two by name from the open root.
  Case cases[] = {
      {"missing folder", FolderReader::open((dir / "missing").string())},
      {"a file as the folder", FolderReader::open((dir / "file.wav").string())},
      {"a file as a child", root->open_child("file.wav")},
      {"a missing child", root->open_child("missing")},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.opened) << c.what;
    EXPECT_NE(c.opened.error().find("(os error"), std::string::npos) << c.what << ": " << c.opened.error();
  }

  // Stands after the four cases so that they are checked for root too.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(::chmod((dir / "sealed").c_str(), 0), 0);
  // The result is kept and the mode put back before the ASSERT, which on failure would return and
  // leave the folder sealed.
  auto sealed = root->open_child("sealed");
  ::chmod((dir / "sealed").c_str(), 0700);
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().find("(os error"), std::string::npos) << sealed.error();
}

}  // namespace
}  // namespace korval
