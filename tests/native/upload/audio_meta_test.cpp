// "music_read_audio_meta" and "music_calc_chunks" through the dispatcher, on
// real files: which bytes of a file the tag reader gets, and the duration.
#include <gtest/gtest.h>

#include <fstream>

#include "id3_blob.h"
#include "platform/process.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "upload/upload_commands.h"

namespace korval::testing {
namespace {

namespace fs = std::filesystem;

CommandBindings upload_bindings() {
  CommandBindings b;
  upload::bind_upload_commands(b);
  return b;
}

fs::path write_blob(const TempDir& dir, const std::string& name, const Blob& b) {
  fs::path p = dir / name;
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return p;
}

Blob text_tag(const std::vector<std::pair<std::string, std::string>>& frames) {
  Blob all;
  for (const auto& [id, value] : frames) all = all + frame(3, id, text_body(value));
  return tag(3, all);
}

class AudioMetaCommand : public ::testing::Test {
 protected:
  OJson meta(const fs::path& p) {
    auto r = harness.call("music_read_audio_meta", Json{{"filePath", p.string()}});
    EXPECT_TRUE(r && r->is_ok()) << (r ? r->error() : "no command");
    return r ? r->value() : OJson{};
  }
  TempDir dir;
  CommandHarness harness{upload_bindings()};
};

TEST_F(AudioMetaCommand, MissingFileFailsWithTheSystemText) {
  auto r = harness.call("music_read_audio_meta", Json{{"filePath", (dir / "nope.mp3").string()}});
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->is_ok());
  EXPECT_EQ(r->error(), "No such file or directory (os error 2)");
}

TEST_F(AudioMetaCommand, EmptyFileGivesEmptyStringsInDeclaredOrder) {
  OJson m = meta(write_blob(dir, "empty.mp3", {}));
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "artist", "album", "genre", "bpm", "year", "label",
                                            "album_artist", "key", "isrc", "comment", "track_number",
                                            "duration_secs", "cover_base64", "file_size"}));
  EXPECT_EQ(m["title"], "");
  EXPECT_EQ(m["cover_base64"], "");
  EXPECT_EQ(m["file_size"], 0);
  EXPECT_EQ(m["duration_secs"], 0.0);
}

TEST_F(AudioMetaCommand, DurationFromARealFileButNotUnderAnUnknownExtension) {
  fs::path mp3 = dir / "tone.mp3";
  auto run = platform::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=3", "-c:a", "libmp3lame", "-b:a", "64k",
                                    "-metadata", "title=Tone", mp3.string()},
                                   {.time_limit = std::chrono::seconds(60)});
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  OJson m = meta(mp3);
  EXPECT_NEAR(m["duration_secs"].get<double>(), 3.0, 0.1);
  EXPECT_EQ(m["title"], "Tone");
  EXPECT_EQ(m["file_size"], fs::file_size(mp3));

  fs::path renamed = dir / "tone.dat";
  fs::copy_file(mp3, renamed);
  OJson d = meta(renamed);
  EXPECT_EQ(d["duration_secs"], 0.0);
  EXPECT_EQ(d["title"], "Tone");
  fs::path bare = dir / "tone";
  fs::copy_file(mp3, bare);
  EXPECT_EQ(meta(bare)["duration_secs"], 0.0);
}

// The upload page refuses a file without a duration as no audio: a text
// file under any name the page takes is read as none, whatever its size.
TEST_F(AudioMetaCommand, TextUnderAnAudioNameHasNoDuration) {
  const std::string text(64 * 1024, 'x');
  for (const char* name : {"notes.mp3", "notes.wav", "notes.flac", "notes.m4a", "notes.aiff", "notes.aif"}) {
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << "这不是音频\n" << text;
    OJson m = meta(p);
    EXPECT_EQ(m["duration_secs"], 0.0) << name;
    EXPECT_EQ(m["file_size"], fs::file_size(p)) << name;
  }
}

TEST_F(AudioMetaCommand, WaveIdChunkIsReadThoughTheFileDoesNotStartWithATag) {
  Blob id3 = text_tag({{"TIT2", "In chunk"}, {"TPUB", "L"}});
  if (id3.size() % 2) id3.push_back(0);
  Blob fmt = blob("fmt ") + le32(16) + Blob{1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0};
  Blob data = blob("data") + le32(4) + Blob{0, 0, 0, 0};
  Blob body = blob("WAVE") + fmt + data + blob("id3 ") + le32(static_cast<std::uint32_t>(id3.size())) + id3;
  OJson m =
      meta(write_blob(dir, "chunk.wav", blob("RIFF") + le32(static_cast<std::uint32_t>(body.size())) + body));
  EXPECT_EQ(m["title"], "In chunk");
}

// Which tags end up in the record depends on whether the leading tag has
// both a title and a label (then no trailing search is made), and for files
// over 20 MiB only the last 512 KiB are searched.
TEST_F(AudioMetaCommand, TrailingTagSearchRules) {
  struct Case {
    const char* name;
    Blob head_tag;
    std::size_t filler;
    std::string want_artist;
  };
  const Blob with_label = text_tag({{"TIT2", "Lead"}, {"TPUB", "Label"}});
  const Blob without_label = text_tag({{"TIT2", "Lead"}});
  const std::vector<Case> cases = {
      {"title and label: no tail search", with_label, 1 << 20, ""},
      {"no label: small file searched whole", without_label, 1 << 20, "Tail artist"},
      {"no label: file over 20 MiB, tail read alone", without_label, 21u << 20, "Tail artist"},
      {"no head tag, file over 20 MiB", {}, 30u << 20, "Tail artist"},
  };
  const Blob tail = text_tag({{"TPE1", "Tail artist"}});
  for (const auto& c : cases) {
    Blob file = c.head_tag + Blob(c.filler, 0x55) + tail;
    OJson m = meta(write_blob(dir, "case.mp3", file));
    EXPECT_EQ(m["artist"], c.want_artist) << c.name;
    EXPECT_EQ(m["file_size"], file.size()) << c.name;
  }
}

TEST_F(AudioMetaCommand, TagBeforeTheTailWindowOfALargeFileIsNotFound) {
  // The leading bytes are not a tag, the tag sits after the first 20 MiB
  // but before the last 512 KiB: neither read finds it.
  Blob file = Blob(21u << 20, 0x55) + text_tag({{"TIT2", "Hidden"}}) + Blob(600u << 10, 0x55);
  EXPECT_EQ(meta(write_blob(dir, "hidden.mp3", file))["title"], "");
}

// Hostile files: sizes past the end, syncsafe bytes with their top bits
// set, zero-length frames, chunks that claim to hold the whole disk, tags
// inside tags. The command answers with what it could read, nothing more.
TEST_F(AudioMetaCommand, HostileFilesGiveEmptyFieldsNotFailures) {
  const Blob title = frame(3, "TIT2", text_body("T"));
  const std::vector<std::pair<const char*, Blob>> cases = {
      {"tag size past the end",
       Blob{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F} + blob("TIT2") + be32(0x7FFFFFFF)},
      {"syncsafe bytes with top bits", Blob{'I', 'D', '3', 4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF} + blob("TIT2") +
                                           Blob{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {"zero-length frame first", tag(3, frame(3, "TIT2", {}) + title)},
      {"extended header past the end", tag(4, syncsafe(0x0FFFFFFF) + title, 0x40)},
      {"riff chunk sizes past the end",
       blob("RIFF") + le32(0xFFFFFFFF) + blob("WAVE") + blob("id3 ") + le32(0xFFFFFFFF)},
      {"riff of empty chunks", blob("RIFF") + le32(0) + blob("WAVE") +
                                   [] {
                                     const Blob empty_chunk = blob("junk") + le32(0);
                                     Blob b;
                                     for (int i = 0; i < 100000; ++i)
                                       b.insert(b.end(), empty_chunk.begin(), empty_chunk.end());
                                     return b;
                                   }()},
      {"tag inside a tag", tag(3, frame(3, "TXXX", tag(3, tag(3, title))))},
  };
  for (const auto& [name, bytes] : cases) {
    OJson m = meta(write_blob(dir, "hostile.mp3", bytes));
    EXPECT_EQ(m["title"], "") << name;
    EXPECT_EQ(m["file_size"], bytes.size()) << name;
  }
}

TEST(CalcChunks, CountsTwoMebibyteChunks) {
  TempDir dir;
  CommandHarness harness{upload_bindings()};
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
      {0, 0}, {1, 1}, {2097152, 1}, {2097153, 2}, {5u << 20, 3}};
  for (const auto& [size, want] : cases) {
    fs::path p = dir / "f.bin";
    { std::ofstream(p, std::ios::binary | std::ios::trunc); }
    fs::resize_file(p, size);
    auto r = harness.call("music_calc_chunks", Json{{"filePath", p.string()}});
    ASSERT_TRUE(r && r->is_ok());
    EXPECT_EQ(r->value(), want) << size;
  }
  auto missing = harness.call("music_calc_chunks", Json{{"filePath", (dir / "gone").string()}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error(), "No such file or directory (os error 2)");
}

// A pipe nobody writes to, or a link to a device named like audio, once held
// a task thread for ever (the device at a full core); a folder counted as a
// file of one chunk. Each is refused at once, by its kind.
TEST(SpecialFiles, AreRefusedByMetaAndChunkReaders) {
  TempDir dir;
  CommandHarness harness{upload_bindings()};
  const fs::path fifo = dir.fifo("pipe.mp3");
  fs::create_symlink("/dev/zero", dir / "zero.mp3");
  fs::create_directories(dir / "folder.mp3");
  const std::string special = "不是普通文件（管道、设备或其他特殊文件），无法读取";
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, special}, {dir / "zero.mp3", special}, {dir / "folder.mp3", "Is a directory (os error 21)"}};
  for (const char* command : {"music_read_audio_meta", "music_calc_chunks"}) {
    for (const auto& [path, text] : cases) {
      auto r = harness.call(command, Json{{"filePath", path.string()}});
      ASSERT_TRUE(r) << command;
      EXPECT_FALSE(r->is_ok()) << command << " " << path;
      EXPECT_EQ(r->error(), text) << command << " " << path;
    }
  }
  // The commands keep answering afterwards.
  const fs::path real = write_blob(dir, "real.mp3", text_tag({{"TIT2", "Song"}}));
  auto after = harness.call("music_read_audio_meta", Json{{"filePath", real.string()}});
  ASSERT_TRUE(after && after->is_ok());
  EXPECT_EQ(after->value()["title"], "Song");
}

}  // namespace
}  // namespace korval::testing
