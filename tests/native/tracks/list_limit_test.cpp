// The list limit on every source of a track list: a text list, a ZIP
// archive and a folder each give exactly the limit and refuse one entry
// more, counted as they are read; what a file says of its own length, and
// whatever follows the first entry past the limit, is never taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "tracks/audio_files.h"
#include "tracks/list_limit.h"
#include "tracks/preview_clips.h"
#include "tracks/text_track_list.h"
#include "tracks/track_commands.h"
#include "tracks/track_list_commands.h"
#include "tracks/zip_track_list.h"
#include "platform/file_reader.h"
#include "support/recording_events.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"
#include "track_fixtures.h"
#include "zip_builder.h"

namespace korval::tracks {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::TempDir;
using testing::with_zip64_end;
using testing::ZipEntrySpec;

fs::path write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string song(std::uint64_t i) { return fmt::format("Artist - Song {}.mp3", i); }

// How many entries a reader gave, or its refusal.
Result<std::size_t> counted(const Result<std::vector<std::string>>& names) {
  if (!names) return names.err();
  return names->size();
}

std::vector<ZipEntrySpec> songs(std::uint64_t n) {
  std::vector<ZipEntrySpec> entries;
  entries.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) entries.push_back({"Disc/" + song(i), ""});
  return entries;
}

// A text list, an archive or a folder holding `n` entries (the folder only
// ever grows), read by its reader and by each command the page reads it with.
struct ListSource {
  const char* kind;
  std::function<fs::path(const fs::path& dir, std::uint64_t n)> write;
  std::function<Result<std::size_t>(const fs::path&)> read;
  std::function<std::vector<CommandResult>(const fs::path&)> commands;
};

const std::vector<ListSource>& sources() {
  static const std::vector<ListSource> all = {
      {"text list",
       [](const fs::path& dir, std::uint64_t n) {
         // Comments and blank lines are no entries.
         std::string text = "# my songs\n\n";
         for (std::uint64_t i = 0; i < n; ++i) text += "C:\\Music\\" + song(i) + "\r\n";
         return write_file(dir / "list.txt", text);
       },
       [](const fs::path& p) { return counted(read_text_list_names(p)); },
       [](const fs::path& p) { return std::vector{tracks_from_list_file(p)}; }},
      {"ZIP archive",
       [](const fs::path& dir, std::uint64_t n) {
         return write_file(dir / "pack.zip", with_zip64_end(build_zip(songs(n)), n));
       },
       [](const fs::path& p) { return counted(read_zip_names(p)); },
       [](const fs::path& p) { return std::vector{tracks_from_list_file(p)}; }},
      {"folder",
       [](const fs::path& dir, std::uint64_t n) {
         // Other files and folders are no entries.
         const fs::path folder = dir / "music";
         fs::create_directories(folder / "sub");
         write_file(folder / "cover.jpg", "x");
         const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         for (std::uint64_t i = 0; i < n; ++i) {
           // Every other file one level down; the count runs across folders.
           const std::string name = (i % 2 == 0 ? "" : "sub/") + song(i);
           const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
           if (file >= 0) ::close(file);
         }
         ::close(fd);
         return folder;
       },
       [](const fs::path& p) { return counted(collect_audio_files(p)); },
       [](const fs::path& p) {
         // The preview clips number the same walk's files; ffmpeg is never reached.
         return std::vector{
             track_folder_result(p),
             generate_previews(CommandContext{}, PreviewRequest{p.string(), 0, 1, std::nullopt},
                               std::chrono::seconds(10))};
       }},
  };
  return all;
}

class ListLimit : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Many small files are made and removed far faster in memory.
  testing::SmallTmpfs memory{512u << 20};
  TempDir disk;
  fs::path dir() const { return memory.mounted() ? memory.path() : disk.path(); }
};

TEST_P(ListLimit, TheLimitIsReadAndOneEntryMoreRefused) {
  const ListSource& source = sources()[GetParam()];
  EXPECT_EQ(source.read(source.write(dir(), kMaxListEntries)), kMaxListEntries) << source.kind;

  const fs::path past = source.write(dir(), kMaxListEntries + 1);
  const auto refused = source.read(past);
  ASSERT_FALSE(refused) << source.kind;
  EXPECT_EQ(refused.error(), too_long_list_text()) << source.kind;
  for (const CommandResult& r : source.commands(past))
    EXPECT_EQ(r.error(), too_long_list_text()) << source.kind;
}

INSTANTIATE_TEST_SUITE_P(EverySource, ListLimit, ::testing::Values(0, 1, 2), [](const auto& info) {
  return std::string(std::vector{"Text", "Zip", "Folder"}[info.param]);
});

// An archive's end records may say anything about its length: each
// archive here holds 200,001 entries, or makes libzip read that many, while
// the end record a reader meets last claims a single entry.
TEST(ArchiveListLimit, WhatTheEndRecordsClaimIsNotTaken) {
  TempDir tmp;
  const auto zip = build_zip(songs(kMaxListEntries + 1));
  const auto first_record = static_cast<std::uint32_t>(46 + ("Disc/" + song(0)).size());
  // The end record of the first entry alone, a second archive's worth of directory.
  const std::string one_entry =
      testing::end_record(1, first_record, static_cast<std::uint32_t>(zip.central_offset));
  const std::string true_end = with_zip64_end(zip, kMaxListEntries + 1);
  const auto small = build_zip(songs(1000));

  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a comment holding an end record of one entry", with_zip64_end(zip, kMaxListEntries + 1, one_entry)},
      {"the same, the true end record claiming a million", with_zip64_end(zip, 1'000'000, one_entry)},
      // libzip follows a ZIP64 locator before an end record whose fields are
      // not saturated, and reads the count of the ZIP64 record.
      {"a plain end record of one entry behind a ZIP64 locator",
       true_end.substr(0, true_end.size() - 22) + one_entry},
      // libzip reads the directory of every end record it finds: 201 of them
      // naming one directory of 1,000 entries make it read 201,000.
      {"one directory named by 201 end records",
       [&] {
         std::string comment;
         for (int i = 0; i < 200; ++i)
           comment +=
               testing::end_record(1000, static_cast<std::uint32_t>(small.end_offset - small.central_offset),
                                   static_cast<std::uint32_t>(small.central_offset));
         std::string bytes = small.bytes;
         testing::poke16(bytes, small.end_offset + 20, static_cast<std::uint16_t>(comment.size()));
         return bytes + comment;
       }()},
  };
  for (const auto& c : cases) {
    const auto names = read_zip_names(tmp.write("lying.zip", c.bytes));
    ASSERT_FALSE(names) << c.what;
    EXPECT_EQ(names.error(), too_long_list_text()) << c.what;
  }
  // 200 end records of that directory are 200,000 entries to read: taken.
  std::string comment;
  for (int i = 0; i < 199; ++i)
    comment += testing::end_record(1000, static_cast<std::uint32_t>(small.end_offset - small.central_offset),
                                   static_cast<std::uint32_t>(small.central_offset));
  std::string bytes = small.bytes;
  testing::poke16(bytes, small.end_offset + 20, static_cast<std::uint16_t>(comment.size()));
  EXPECT_EQ(counted(read_zip_names(tmp.write("repeated.zip", bytes + comment))), 1000u);
}

// A text list is read a piece at a time and left where it passes a limit:
// what lies behind (bytes that are no text, a hole of 16 GiB that a whole
// read would have to hold) is never read.
TEST(TextListLimit, NothingPastTheLimitIsRead) {
  TempDir tmp;
  std::string names;
  for (std::uint64_t i = 0; i <= kMaxListEntries; ++i) names += song(i) + '\n';
  // A file of `head`, a hole (NUL bytes a reader sees, none written) up to
  // `hole_end`, and `tail`.
  const auto with_hole = [&](const char* name, const std::string& head, std::uint64_t hole_end,
                             const std::string& tail) {
    const fs::path path = tmp.write(name, head);
    std::error_code ec;
    fs::resize_file(path, hole_end, ec);
    EXPECT_FALSE(ec) << ec.message();
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    return path;
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::string comments = [] {
    std::string text;
    while (text.size() < kMiB) text += "# a comment line of no name\n";
    return text;
  }();
  const auto many_comments = [&](const char* name, std::uint64_t bytes) {
    const fs::path path = tmp.write(name, "a.mp3\n");
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (std::uint64_t i = 0; i < bytes / comments.size(); ++i) out << comments;
    return path;
  };
  const struct {
    const char* what;
    fs::path list;
    std::string refusal;
  } cases[] = {
      {"bytes that are no text after the name past the limit",
       tmp.write("bad-tail.txt", names + "\xFF\xFE\n"), too_long_list_text()},
      {"a hole of 16 GiB after the name past the limit", with_hole("hole.txt", names, 16ull << 30, "\xFF\n"),
       too_long_list_text()},
      {"comments past 64 MiB", many_comments("comments.txt", 65 * kMiB),
       platform::file_too_large_text(64 * kMiB)},
      {"a line without end", with_hole("endless.txt", "a.mp3\nb.mp3\n", 16ull << 30, "c.mp3\n"),
       platform::file_too_large_text(64 * kMiB)},
  };
  for (const auto& c : cases) {
    const auto read = read_text_list_names(c.list);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error(), c.refusal) << c.what;
  }
  // Names far apart in a list of exactly 64 MiB are all read.
  EXPECT_EQ(read_text_list_names(with_hole("spaced.txt", "a.mp3\n#", 64 * kMiB - 7, "\nb.mp3\n")),
            (std::vector<std::string>{"a.mp3", "b.mp3"}));
}

}  // namespace
}  // namespace korval::tracks
