// Track lists from ZIP archives and text lists, through the command and its
// dialog, with archives written byte by byte.
#include <gtest/gtest.h>

#include "tracks/track_commands.h"
#include "tracks/track_list_commands.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "track_fixtures.h"
#include "zip_builder.h"

namespace korval::tracks {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::kFlagEncrypted;
using testing::kFlagUtf8;
using testing::TempDir;
using testing::with_zip64_end;
using testing::ZipEntrySpec;

// Titles of the answer (a list comes written as text), or the failure text
// prefixed with "!".
std::vector<std::string> titles(const CommandResult& r) {
  if (!r.is_ok()) return {"!" + r.error()};
  std::vector<std::string> out;
  for (const auto& t : OJson::parse(r.value_text())) out.push_back(t["title"].get<std::string>());
  return out;
}

// Only the first test goes through the command and its dialog; the others hand a path straight to
// tracks_from_list_file and compare the titles, or the failure, in one step.
class ArchiveList : public ::testing::Test {
 protected:
  TempDir tmp;

  // Calls within a test reuse pack.zip unless they name another file, and each archive is read
  // before the next is written.
  fs::path zip_file(const std::vector<ZipEntrySpec>& entries, const std::string& name = "pack.zip") {
    return tmp.write(name, build_zip(entries).bytes);
  }
  std::vector<std::string> zip_titles(const std::vector<ZipEntrySpec>& entries) {
    return titles(tracks_from_list_file(zip_file(entries)));
  }
};

TEST_F(ArchiveList, TheCommandOpensItsDialogAndReadsTheChoice) {
  auto dialogs = std::make_shared<testing::ScriptedDialogs>();
  CommandBindings b;
  bind_track_commands(b);
  testing::CommandHarness harness(std::move(b));
  // The test keeps its own reference to the dialogs, so it can set an answer and inspect what was
  // shown after the harness has them.
  harness.context().dialogs = dialogs;

  // No answer has been scripted yet, which stands for a dialog the user closed.
  auto cancelled = harness.call("parse_tracks_from_archive");
  EXPECT_EQ(cancelled->error(), "未选择文件");
  ASSERT_EQ(dialogs->seen.size(), 1u);
  EXPECT_EQ(dialogs->seen[0].mode, dialogs::DialogMode::SingleFile);
  EXPECT_EQ(dialogs->seen[0].title, "选择压缩包或文本文件");
  EXPECT_EQ(dialogs->seen[0].filter_name, "压缩包/文本");
  // The dialog offers more kinds than the reader accepts; a .rar or .gz file is refused only after
  // it has been chosen.
  EXPECT_EQ(dialogs->seen[0].filter_extensions,
            (std::vector<std::string>{"zip", "rar", "7z", "tar", "gz", "tgz", "txt"}));

  dialogs->answer = {zip_file({{"Artist - Title (Club Mix).mp3", "data"}}).string()};
  auto r = harness.call("parse_tracks_from_archive");
  ASSERT_TRUE(r->is_ok()) << r->error();
  // Compared as text to fix the order of the members and the defaults: empty bpm and duration, and
  // 无 for the genre. The entry name supplies the artist, the title and the version in brackets.
  EXPECT_EQ(
      r->value_text(),
      R"([{"artist":"Artist","title":"Title","version":"Club Mix","bpm":"","genre":"无","duration":""}])");
}

TEST_F(ArchiveList, OtherKindsAreRefusedByExtension) {
  // The message shows the extension in lower case. Only the part after the last dot counts, so
  // a.tar.gz is a .gz file, and a name without a dot leaves the bare "." seen below.
  EXPECT_EQ(titles(tracks_from_list_file(tmp.write("a.RAR", "x"))),
            std::vector<std::string>{"!暂不支持 .rar 格式，请选择 zip 或 txt 文件"});
  EXPECT_EQ(titles(tracks_from_list_file(tmp.write("a.tar.gz", "x"))),
            std::vector<std::string>{"!暂不支持 .gz 格式，请选择 zip 或 txt 文件"});
  EXPECT_EQ(titles(tracks_from_list_file(tmp.write("list", "x"))),
            std::vector<std::string>{"!暂不支持 . 格式，请选择 zip 或 txt 文件"});
}

TEST_F(ArchiveList, EntriesStoredAndDeflatedInDirectoryOrder) {
  // The answer is sorted by title with upper case first, and the two song.mp3 yield one title. The
  // third value of an entry is its method, 8 for deflated. Backslashes separate folders just as
  // slashes do. A folder entry counts by its own name: Album has no extension and is kept, while
  // Vol.1 seems to have the extension "1" and is dropped, as cover.jpg is. Neither the __MACOSX
  // folder nor the file of that name is listed.
  EXPECT_EQ(zip_titles({{"b/Zed.mp3", "1"},
                        {"a/Alpha.flac", std::string(5000, 'a'), 8},
                        {"x/song.mp3", "1"},
                        {"y/song.mp3", "2", 8},
                        {"__MACOSX/._Alpha.flac", "1"},
                        {"notes/__MACOSX.mp3", "1"},
                        {"cover.jpg", "1"},
                        {"win\\path\\Deep.wav", "1"},
                        {"Album/", ""},
                        {"Vol.1/", ""}}),
            (std::vector<std::string>{"Album", "Alpha", "Deep", "Zed", "song"}));
}

TEST_F(ArchiveList, OnlyADirectoryOfCoversStillYieldsItsName) {
  EXPECT_EQ(zip_titles({{"Album/", ""}, {"Album/cover.jpg", "x"}}), std::vector<std::string>{"Album"});
}

TEST_F(ArchiveList, NamesDecodeByFlagCodePageAndUnicodeField) {
  const std::string utf8_name = "歌手 - 歌曲.mp3";
  // The flag marks the name as UTF-8. The part before " - " is the artist, so only 歌曲 is the
  // title.
  EXPECT_EQ(zip_titles({{utf8_name, "1", 0, kFlagUtf8}}), std::vector<std::string>{"歌曲"});
  // Without bit 11 the same bytes are code page 437: "é" (C3 A9) reads as "├⌐".
  EXPECT_EQ(zip_titles({{"caf\xC3\xA9.mp3", "1"}}), std::vector<std::string>{"caf├⌐"});
  // In code page 437, byte 82 is é and A4 is ñ.
  EXPECT_EQ(zip_titles({{"Caf\x82 Ni\xA4o.mp3", "1"}}), std::vector<std::string>{"Café Niño"});
  // The Unicode path field names the entry when it belongs to the raw name.
  const std::string raw = "\x8F\x90.mp3";
  EXPECT_EQ(zip_titles({{raw, "1", 0, 0, testing::unicode_path_field(raw, "歌曲.mp3")}}),
            std::vector<std::string>{"歌曲"});
  // With false the field does not match the raw name and is ignored, so bytes 8F 90 are read
  // through code page 437 as Å and É.
  EXPECT_EQ(zip_titles({{raw, "1", 0, 0, testing::unicode_path_field(raw, "歌曲.mp3", false)}}),
            std::vector<std::string>{"ÅÉ"});
}

TEST_F(ArchiveList, EveryEntryMustOpen) {
  const std::string password = "unsupported Zip archive: Password required to decrypt file";
  const std::string method = "unsupported Zip archive: Compression method not supported";
  // Skipped names fail all the same: every entry is opened first.
  EXPECT_EQ(zip_titles({{"song.mp3", "1"}, {"__MACOSX/._song.mp3", "xxxxxxxxxxxx1", 0, kFlagEncrypted}}),
            std::vector<std::string>{"!" + password});
  // cover.jpg would never be listed, yet its unsupported method fails the whole archive.
  EXPECT_EQ(zip_titles({{"cover.jpg", "1", 12}, {"song.mp3", "1"}}), std::vector<std::string>{"!" + method});
  EXPECT_EQ(zip_titles({{"song.mp3", "1", 14}}), std::vector<std::string>{"!" + method});
  ZipEntrySpec broken{"b.mp3", "1"};
  // Damages only the header in front of the entry's data. The central directory still reads well,
  // so the fault shows when the entry is opened, and a.mp3 is not returned on its own.
  broken.break_local_signature = true;
  EXPECT_EQ(zip_titles({{"a.mp3", "1"}, broken}),
            std::vector<std::string>{"!invalid Zip archive: Invalid local file header"});
}

TEST_F(ArchiveList, ManyEntriesAndLargeOnesAreReadAcrossReadWindows) {
  // Headers close together, then far apart (entries larger than any read
  // window), then close again: every entry is still found and checked.
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 3000; ++i) {
    const bool large = i % 600 == 300;
    // Counting from 10000 gives every number five digits, so sorting by title keeps numeric order,
    // from Track 10000 to Track 12999.
    entries.push_back({"Disc/Track " + std::to_string(10000 + i) + ".mp3",
                       std::string(large ? 300 * 1024 + i : 40 + i % 200, static_cast<char>('a' + i % 26)),
                       static_cast<std::uint16_t>(i % 3 == 0 ? 8 : 0)});
  }
  const auto listed = zip_titles(entries);
  // If the archive is refused, the first element is the "!" text, so the message shows the reason.
  ASSERT_EQ(listed.size(), 3000u) << listed.front();
  EXPECT_EQ(listed.front(), "Track 10000");
  EXPECT_EQ(listed.back(), "Track 12999");

  // One entry near the start, the one right after the first large entry (index 300), and the very
  // last.
  for (const std::size_t broken : {1u, 301u, 2999u}) {
    // A fresh copy each round keeps exactly one entry damaged at a time.
    auto damaged = entries;
    damaged[broken].break_local_signature = true;
    EXPECT_EQ(zip_titles(damaged),
              std::vector<std::string>{"!invalid Zip archive: Invalid local file header"})
        << broken;
  }
}

TEST_F(ArchiveList, NoAudioNameIsAFailure) {
  EXPECT_EQ(zip_titles({{"cover.jpg", "1"}, {"__MACOSX/a.mp3", "1"}}),
            std::vector<std::string>{"!压缩包内未找到音频文件"});
  // An archive without entries is still a valid ZIP, so it fails for lack of audio and not as an
  // unreadable file.
  EXPECT_EQ(zip_titles({}), std::vector<std::string>{"!压缩包内未找到音频文件"});
}

TEST_F(ArchiveList, FileThatCannotBeOpened) {
  // Both extensions are accepted, so the failure comes from opening the file, and the two kinds of
  // list report it with the same text.
  EXPECT_EQ(titles(tracks_from_list_file(tmp / "missing.zip")),
            std::vector<std::string>{"!No such file or directory (os error 2)"});
  EXPECT_EQ(titles(tracks_from_list_file(tmp / "missing.txt")),
            std::vector<std::string>{"!No such file or directory (os error 2)"});
}

// Damaged and hostile archives: each fails with the reader's text, without
// reading outside the file or allocating by what the directory claims.
TEST_F(ArchiveList, DamagedArchives) {
  // This text means that no end record was found. The next one means that a record was found but
  // what it says does not fit the file.
  const std::string not_zip = "!invalid Zip archive: Not a zip archive";
  const std::string inconsistent = "!invalid Zip archive: Zip archive inconsistent";
  const auto good = build_zip({{"a.mp3", "1"}, {"b.mp3", std::string(300, 'b'), 8}});

  EXPECT_EQ(titles(tracks_from_list_file(tmp.write("empty.zip", ""))), std::vector<std::string>{not_zip});
  EXPECT_EQ(titles(tracks_from_list_file(tmp.write("text.zip", "hello, this is no archive at all"))),
            std::vector<std::string>{not_zip});
  // Cut inside the central directory: the end record is gone.
  EXPECT_EQ(
      titles(tracks_from_list_file(tmp.write("cut.zip", good.bytes.substr(0, good.central_offset + 10)))),
      std::vector<std::string>{not_zip});

  // Each change starts from a new copy of the good archive. The offsets used below lead to the end
  // record's directory position (+16) and the first directory entry's local header position (+42).
  // The bad local position passes the directory check and fails only when the entry is opened,
  // hence the I/O text.
  auto with = [&](const std::string& name, auto change) {
    std::string bytes = good.bytes;
    change(bytes);
    return titles(tracks_from_list_file(tmp.write(name, bytes)));
  };
  // The end record claims the most entries it can hold.
  EXPECT_EQ(with("many.zip",
                 [&](std::string& b) {
                   // The record holds the entry count twice, for this disk and in total, so both
                   // are changed to agree. FFFE is the highest usable count, because FFFF refers
                   // the reader to a Zip64 record.
                   testing::poke16(b, good.end_offset + 8, 0xFFFE);
                   testing::poke16(b, good.end_offset + 10, 0xFFFE);
                 }),
            std::vector<std::string>{inconsistent});
  // The directory lies beyond the end of the file.
  EXPECT_EQ(with("beyond.zip", [&](std::string& b) { testing::poke32(b, good.end_offset + 16, 0x7FFFFFF0); }),
            std::vector<std::string>{inconsistent});
  // An entry's local header lies beyond the end of the file.
  EXPECT_EQ(
      with("entry.zip", [&](std::string& b) { testing::poke32(b, good.central_offset + 42, 0x00FFFFFF); }),
      std::vector<std::string>{"!i/o error: Premature end of file"});
}

TEST_F(ArchiveList, Zip64DirectoryClaimingMillionsOfEntries) {
  // A plain end record counts in 16 bits and cannot state fifty million, so the claim needs the
  // Zip64 form. The archive really holds one entry.
  const std::string bytes = with_zip64_end(build_zip({{"a.mp3", "1"}}), 50'000'000);
  EXPECT_EQ(titles(tracks_from_list_file(tmp.write("zip64.zip", bytes))),
            std::vector<std::string>{"!invalid Zip archive: Zip archive inconsistent"});
}

TEST_F(ArchiveList, Bit11WithBytesThatAreNotUtf8RefusesTheArchive) {
  // FF never occurs in UTF-8. Without the flag the same byte would decode, since code page 437 has
  // a character for every byte.
  EXPECT_EQ(zip_titles({{"bad\xFF.mp3", "1", 0, kFlagUtf8}}),
            std::vector<std::string>{"!invalid Zip archive: Zip archive inconsistent"});
}

TEST_F(ArchiveList, TextListsGiveTheLastComponentOfEachLine) {
  auto list = tmp.write("list.txt",
                        "\xEF\xBB\xBF# exported list\r\n"
                        "\r\n"
                        "D:\\Music\\A - B.mp3\r\n"
                        "   /home/u/C - D (Extended Mix).flac   \n"
                        "DJ A.B - Song\n"
                        "  # indented comment\n"
                        "A - B.mp3\n"
                        "folder/\n"
                        "..\n"
                        "cover.jpg");
  auto r = tracks_from_list_file(list);
  ASSERT_TRUE(r.is_ok()) << r.error();
  // The byte order mark is removed first, or the opening line would not start with # and would
  // become a title. Unlike archives, text lists do not filter by extension, so cover.jpg gives
  // "cover". "DJ A.B - Song" is cut at its last dot as if an extension followed, leaving "DJ A".
  // The two lines for B give one title.
  EXPECT_EQ(titles(r), (std::vector<std::string>{"..", "B", "D", "DJ A", "cover", "folder"}));
}

TEST_F(ArchiveList, TextListEdgeCases) {
  // A list with no usable line succeeds with an empty answer, whereas an archive without audio is
  // a failure.
  EXPECT_EQ(tracks_from_list_file(tmp.write("comments.txt", "# only\n\n   \n#more")).value_text(), "[]");
  EXPECT_EQ(tracks_from_list_file(tmp.write("empty.txt", "")).value_text(), "[]");
  // E9 opens a three-byte UTF-8 sequence, but a dot follows it, so the file is refused as a whole.
  EXPECT_EQ(titles(tracks_from_list_file(tmp.write("latin1.txt", "caf\xE9.mp3\n"))),
            std::vector<std::string>{"!stream did not contain valid UTF-8"});
  // The folder's name passes the extension check, so the refusal comes from trying to read it.
  fs::create_directory(tmp / "folder.txt");
  EXPECT_EQ(titles(tracks_from_list_file(tmp / "folder.txt")),
            std::vector<std::string>{"!Is a directory (os error 21)"});
}

}  // namespace
}  // namespace korval::tracks
