// The small file commands on real temporary folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "files/file_commands.h"
#include "support/private_desktop.h"
#include "support/recording_events.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace korval::files {
namespace {

using testing::TempDir;

struct Files {
  testing::CommandHarness h{bindings()};
  static CommandBindings bindings() {
    CommandBindings b;
    bind_file_commands(b);
    return b;
  }
  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    return *h.call(name, args);
  }
};

TEST(ReadFileBase64, EncodesWithPaddingAndNoLineBreaks) {
  TempDir dir;
  Files f;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string(100, '\xff'), ""}};
  for (const auto& [content, expected] : cases) {
    auto path = dir.write("f.bin", content);
    auto r = f.call("read_file_base64", Json{{"filePath", path.string()}});
    ASSERT_TRUE(r.is_ok());
    // The answer is written once, as JSON text, straight from the file.
    const std::string text = Json::parse(r.value_text());
    if (!expected.empty() || content.empty()) {
      EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(text.size(), 4 * ((content.size() + 2) / 3));
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

TEST(ReadFileBase64, FolderAndMissingFileGiveTheSystemsText) {
  TempDir dir;
  Files f;
  EXPECT_EQ(f.call("read_file_base64", Json{{"filePath", dir.path().string()}}).error(),
            "Is a directory (os error 21)");
  EXPECT_EQ(f.call("read_file_base64", Json{{"filePath", (dir / "none").string()}}).error(),
            "No such file or directory (os error 2)");
}

// A pipe held the main thread in open() for ever, /dev/zero grew the process
// until it was killed, and a large file was held several times over. Each is
// refused at once, and the command answers the next call.
TEST(ReadFileBase64, SpecialAndOversizedFilesAreRefusedAtOnce) {
  TempDir dir;
  Files f;
  const auto fifo = dir.fifo("pipe.mp3");
  std::filesystem::create_symlink("/dev/zero", dir / "zero.mp3");
  const auto sparse = dir / "huge.mp3";
  { std::ofstream(sparse, std::ios::binary); }
  std::filesystem::resize_file(sparse, 300ull * 1024 * 1024);  // sparse: takes no disk
  const auto at_limit = dir / "limit.mp3";
  { std::ofstream(at_limit, std::ios::binary); }
  std::filesystem::resize_file(at_limit, 64ull * 1024 * 1024);
  const std::string special = "不是普通文件（管道、设备或其他特殊文件），无法读取";
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {fifo, special},
      {dir / "zero.mp3", special},
      {"/dev/zero", special},
      {sparse, "文件过大，超过 64 MB 的读取上限"},
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(f.call("read_file_base64", Json{{"filePath", path.string()}}).error(), text) << path;
  }
  auto limit = f.call("read_file_base64", Json{{"filePath", at_limit.string()}});
  ASSERT_TRUE(limit.is_ok()) << limit.error();
  EXPECT_EQ(limit.value_text().size(), 4 * ((64ull * 1024 * 1024 + 2) / 3) + 2);
  auto small = dir.write("small.mp3", "abc");
  EXPECT_EQ(f.call("read_file_base64", Json{{"filePath", small.string()}}).value_text(), "\"YWJj\"");
}

TEST(WriteFileBytes, ReplacesTheFileAndCreatesFolders) {
  TempDir dir;
  Files f;
  const auto target = dir / "a/b/c/out.bin";
  auto r = f.call("write_file_bytes", Json{{"filePath", target.string()}, {"data", {1, 2, 3}}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(testing::read_file(target), std::string("\x01\x02\x03"));
  ASSERT_TRUE(
      f.call("write_file_bytes", Json{{"filePath", target.string()}, {"data", Json::array()}}).is_ok());
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

TEST(WriteFileBytes, RefusesABlankPathAndReportsFailures) {
  TempDir dir;
  Files f;
  EXPECT_EQ(f.call("write_file_bytes", Json{{"filePath", "  \t"}, {"data", {1}}}).error(), "未选择保存路径");
  // A relative path would land in the program's working folder.
  for (const std::string relative : {"mix.wav", "out/mix.wav", "./mix.wav", "../mix.wav"}) {
    for (bool create_new : {false, true}) {
      EXPECT_EQ(
          f.call("write_file_bytes", Json{{"filePath", relative}, {"data", {1}}, {"createNew", create_new}})
              .error(),
          "保存路径必须是完整的绝对路径：" + relative);
      EXPECT_FALSE(std::filesystem::exists(relative)) << relative;
    }
  }
  dir.write("file", "x");
  EXPECT_EQ(f.call("write_file_bytes", Json{{"filePath", (dir / "file/inner.bin").string()}, {"data", {1}}})
                .error(),
            "创建目录失败：Not a directory (os error 20)");
  std::filesystem::create_directories(dir / "ro");
  chmod((dir / "ro").c_str(), 0500);
  if (geteuid() != 0) {
    EXPECT_EQ(
        f.call("write_file_bytes", Json{{"filePath", (dir / "ro/x.bin").string()}, {"data", {1}}}).error(),
        "写入失败：Permission denied (os error 13)");
  }
  EXPECT_EQ(f.call("write_file_bytes", Json{{"filePath", (dir / "ro").string()}, {"data", {1}}})
                .error()
                .rfind("写入失败：", 0),
            0u);
}

TEST(WriteFileBytes, ANewFileNeverReplacesAnEntryOfThatName) {
  TempDir dir;
  Files f;
  auto create = [&](const std::filesystem::path& p, std::vector<int> data) {
    return f.call("write_file_bytes", Json{{"filePath", p.string()}, {"data", data}, {"createNew", true}});
  };
  const auto fresh = dir / "midi/song-stems.mid";
  auto r = create(fresh, {1, 2});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(testing::read_file(fresh), std::string("\x01\x02"));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);  // the temporary name is gone
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An earlier import's file, and a link someone left under the next name.
  EXPECT_EQ(create(fresh, {9}).error(), "文件已存在：" + fresh.string());
  EXPECT_EQ(testing::read_file(fresh), std::string("\x01\x02"));
  const auto elsewhere = dir / "elsewhere.txt";
  std::filesystem::create_symlink(elsewhere, dir / "midi/link.mid");
  EXPECT_EQ(create(dir / "midi/link.mid", {9}).error(), "文件已存在：" + (dir / "midi/link.mid").string());
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "midi"), {}), 2);

  // Without the flag the file is replaced, as a chosen save path is.
  ASSERT_TRUE(f.call("write_file_bytes", Json{{"filePath", fresh.string()}, {"data", {7}}}).is_ok());
  EXPECT_EQ(testing::read_file(fresh), std::string("\x07"));
}

TEST(WriteFileBytes, AFullDiskKeepsTheEarlierFileWhole) {
  testing::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  Files f;
  const auto target = disk.path() / "mix.wav";
  ASSERT_TRUE(f.call("write_file_bytes", Json{{"filePath", target.string()}, {"data", {1, 2, 3}}}).is_ok());
  disk.fill();
  const Json big = std::vector<int>(32 * 1024, 7);
  EXPECT_EQ(f.call("write_file_bytes", Json{{"filePath", target.string()}, {"data", big}}).error(),
            "写入失败：No space left on device (os error 28)");
  EXPECT_EQ(testing::read_file(target), std::string("\x01\x02\x03"));
  // Only the earlier file and the filler remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), {}), 2);
}

TEST(ListAudioFiles, ListsAudioFilesOneLevelDeepSortedByBytes) {
  TempDir dir;
  Files f;
  for (const char* name : {"b.WAV", "a.mp3", "C.flac", "notes.txt", ".mp3", "x.Ogg", "noext"})
    dir.write(name, "x");
  std::filesystem::create_directories(dir / "x.mp3");
  dir.write("sub/deep.mp3", "x");
  std::filesystem::create_symlink(dir / "a.mp3", dir / "link.aac");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling.mp3");
  auto r = f.call("list_audio_files_in_dir", Json{{"dir", dir.path().string()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const std::string d = dir.path().string();
  EXPECT_EQ(r.value(), OJson({d + "/C.flac", d + "/a.mp3", d + "/b.WAV", d + "/link.aac", d + "/x.Ogg"}));
  // A folder given with a trailing separator gets no second one.
  auto r2 = f.call("list_audio_files_in_dir", Json{{"dir", d + "/"}});
  EXPECT_EQ(r2.value()[0], d + "/C.flac");
}

// Names are answered as text (invalid sequences become U+FFFD) and sorted
// as the texts the page receives, never failing the listing.
TEST(ListAudioFiles, NamesThatAreNoUtf8AreListedAsText) {
  TempDir dir;
  Files f;
  for (const char* name : {"\x80.mp3", "\xE4\xB8\x80.mp3", "b\xC3.wav"}) dir.write(name, "x");
  auto r = f.call("list_audio_files_in_dir", Json{{"dir", dir.path().string()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const std::string d = dir.path().string();
  EXPECT_EQ(r.value(), OJson({d + "/b\xEF\xBF\xBD.wav", d + "/\xE4\xB8\x80.mp3", d + "/\xEF\xBF\xBD.mp3"}));
}

TEST(ListAudioFiles, PipesAndLinksToDevicesAreNotListed) {
  TempDir dir;
  Files f;
  dir.write("real.mp3", "x");
  dir.fifo("pipe.mp3");
  std::filesystem::create_symlink("/dev/zero", dir / "zero.mp3");
  auto r = f.call("list_audio_files_in_dir", Json{{"dir", dir.path().string()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), OJson({dir.path().string() + "/real.mp3"}));
}

// Writes once replaced a pipe, a device node or a link with a plain file.
TEST(WriteFileBytes, OnlyRegularFilesAndNewNamesAreWrittenAndLinksLandInTheirTarget) {
  TempDir dir;
  Files f;
  auto write = [&](const std::filesystem::path& p, Json data) {
    return f.call("write_file_bytes", Json{{"filePath", p.string()}, {"data", std::move(data)}});
  };
  const auto fifo = dir.fifo("pipe.bin");
  EXPECT_EQ(write(fifo, {1, 2}).error(), "写入失败：目标不是普通文件（管道、设备或其他特殊文件），无法写入");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  std::filesystem::create_symlink("/dev/null", dir / "null.bin");
  EXPECT_EQ(write(dir / "null.bin", {1}).error(),
            "写入失败：目标不是普通文件（管道、设备或其他特殊文件），无法写入");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "null.bin"));

  const auto target = dir.write("real/target.bin", "old");
  std::filesystem::create_symlink(target, dir / "link.bin");
  ASSERT_TRUE(write(dir / "link.bin", {0x41, 0x42}).is_ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
  EXPECT_EQ(testing::read_file(target), "AB");
  // Nothing was left beside the link or the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);

  std::filesystem::create_symlink(dir / "missing.bin", dir / "dangling.bin");
  EXPECT_EQ(write(dir / "dangling.bin", {1}).error(), "写入失败：No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.bin"));
}

// An error once quoted the whole path it was given: a path of 100 MB came
// back as an error of 100 MB. The path is quoted up to its first few hundred
// characters, through the real dispatcher.
TEST(FileCommandErrors, QuoteOnlyTheStartOfAHugePath) {
  Files f;
  const std::string huge(100u << 20, 'a');
  const std::string start(300, 'a');
  const std::pair<std::string, std::string> calls[] = {
      {"路径不存在：/" + start.substr(1) + "…", f.call("open_path", Json{{"path", "/" + huge}}).error()},
      {"保存路径必须是完整的绝对路径：" + start + "…",
       f.call("write_file_bytes", Json{{"filePath", huge}, {"data", {1}}}).error()},
  };
  for (const auto& [expected, error] : calls) {
    // A failure here must not print 100 MB either.
    ASSERT_LT(error.size(), 2000u) << expected;
    EXPECT_EQ(error, expected);
  }
}

// A run that ended mid-write left its temporary file hidden beside the
// target; the next write of that target removes it (and only its own kind).
TEST(WriteFileBytes, TemporaryFilesLeftByAnEndedRunAreRemovedByTheNextWrite) {
  TempDir dir;
  Files f;
  const std::string left_by_dead_run = ".out.bin.korval-999999999-Ab12Cd";
  const std::string left_by_older_version = ".out.bin.korval-Xy34Zw";
  const std::string in_flight_here = ".out.bin.korval-" + std::to_string(::getpid()) + "-Qq11Rr";
  for (const std::string& name :
       {left_by_dead_run, left_by_older_version, in_flight_here, std::string(".other.bin.korval-1-aaaaaa")})
    dir.write(name, std::string(1000, 'x'));
  ASSERT_TRUE(
      f.call("write_file_bytes", Json{{"filePath", (dir / "out.bin").string()}, {"data", {7}}}).is_ok());
  EXPECT_FALSE(std::filesystem::exists(dir / left_by_dead_run));
  // Without a writer's process id nothing tells it ended: it stays.
  EXPECT_TRUE(std::filesystem::exists(dir / left_by_older_version));
  EXPECT_TRUE(std::filesystem::exists(dir / in_flight_here));
  EXPECT_TRUE(std::filesystem::exists(dir / ".other.bin.korval-1-aaaaaa"));
  EXPECT_EQ(testing::read_file(dir / "out.bin"), "\x07");
}

TEST(ListAudioFiles, NonFoldersAreRefused) {
  TempDir dir;
  Files f;
  dir.write("a.mp3", "x");
  EXPECT_EQ(f.call("list_audio_files_in_dir", Json{{"dir", (dir / "a.mp3").string()}}).error(),
            "不是有效文件夹");
  EXPECT_EQ(f.call("list_audio_files_in_dir", Json{{"dir", (dir / "none").string()}}).error(),
            "不是有效文件夹");
  std::filesystem::create_directories(dir / "empty");
  EXPECT_EQ(f.call("list_audio_files_in_dir", Json{{"dir", (dir / "empty").string()}}).value().dump(), "[]");
}

TEST(OpenPath, MissingPathsAreRefusedBeforeAnythingStarts) {
  TempDir dir;
  Files f;
  const std::string missing = (dir / "gone 目录").string();
  EXPECT_EQ(f.call("open_path", Json{{"path", missing}}).error(), "路径不存在：" + missing);
}

// On a desktop where nothing opens folders (no file manager installed):
// the failure says in Chinese which folder could not be opened, for a
// folder and for a file, whose folder is the one opened.
TEST(OpenPath, AFolderNothingCanOpenIsNamedInChinese) {
  auto& desktop = testing::PrivateDesktop::with({"audio/midi"});
  TempDir dir;
  Files f;
  const auto folder = dir / "分离结果";
  const auto file = dir.write("分离结果/vocals.wav", "RIFF");
  for (const auto& path : {folder, file}) {
    EXPECT_EQ(f.call("open_path", Json{{"path", path.string()}}).error(),
              "无法打开文件夹：" + folder.string() + "（没有可以打开它的程序）")
        << path;
  }
  EXPECT_TRUE(desktop.nothing_opened());
}

TEST(Version, IsFixed) {
  Files f;
  f.h.context().settings.version = "1.4.33";
  EXPECT_EQ(f.call("get_version").value(), "1.4.33");
}

}  // namespace
}  // namespace korval::files
