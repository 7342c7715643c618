// The tag reader on files written by real taggers (ffmpeg, mutagen, id3v2),
// made fresh in the test's set-up, with TagLib as a second opinion.
#include <gtest/gtest.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <fstream>

#include "base/text_util.h"
#include "id3_blob.h"
#include "base/base64.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "upload/audio_meta.h"

namespace korval::testing {
namespace {

namespace fs = std::filesystem;

const std::string kZh = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xA0\x87\xE9\xA2\x98";  // 中文标题

// A 1x1 PNG.
const std::string kPngB64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==";

// The time limit holds for each program separately, so a hung tool costs a test one minute at most
// per call.
platform::RunResult run(const std::vector<std::string>& argv) {
  // A program that cannot start reads as one that failed (exit code -1).
  return platform::run_process(argv, {.time_limit = std::chrono::seconds(60)})
      .value_or(platform::RunResult{});
}

// Debian's own interpreter, which carries python3-mutagen.
std::string mutagen_python() {
  // The system path goes first so that another python3 earlier on PATH, without the module, is not
  // picked. The import is the probe: an interpreter that runs but lacks mutagen exits non-zero and
  // is passed over.
  for (const char* p : {"/usr/bin/python3", "python3"}) {
    auto r = run({p, "-c", "import mutagen"});
    if (r.exit_code == 0) return p;
  }
  return {};
}

upload::AudioMeta read_meta(const fs::path& p) {
  auto m = upload::read_audio_meta(p.string());
  if (!m) ADD_FAILURE() << m.error();
  return m.value();
}

// TagLib's reading of the same file, for the fields both readers know
// (TagLib does not trim, ours does).
void expect_taglib_agrees(const fs::path& p, const upload::Id3Tags& t) {
  // A failed ASSERT_ leaves only this helper; the calling test goes on. The null checks come first
  // because the tag is dereferenced below.
  TagLib::FileRef ref(p.c_str());
  ASSERT_FALSE(ref.isNull());
  ASSERT_NE(ref.tag(), nullptr);
  // `true` asks for UTF-8. Without it TagLib gives Latin-1, and a Chinese title could never match.
  auto text = [](const TagLib::String& s) { return std::string(trim_unicode_whitespace(s.to8Bit(true))); };
  EXPECT_EQ(text(ref.tag()->title()), t.title);
  EXPECT_EQ(text(ref.tag()->artist()), t.artist);
  EXPECT_EQ(text(ref.tag()->album()), t.album);
}

class TaggerFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::find_on_path("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    png = dir / "cover.png";
    auto bytes = base64_decode(kPngB64);
    // The stream is a temporary, closed at the end of the statement, so the picture is written out
    // before ffmpeg or Python opens it.
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }

  // A short untagged MP3 or WAV to tag.
  fs::path plain_audio(const std::string& name) {
    fs::path p = dir / name;
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error",          "-y",
                                     "-f",     "lavfi",        "-i",        "sine=duration=1"};
    // The extension picks both the container and these options: .wav skips them, since libmp3lame
    // and the Xing switch belong to MP3, and gets ffmpeg's default PCM.
    if (p.extension() == ".mp3") {
      for (const char* a : {"-c:a", "libmp3lame", "-b:a", "32k", "-write_id3v2", "0", "-write_xing", "0"})
        argv.push_back(a);
    }
    // ffmpeg applies options to the next file named, so the output path must follow all of them.
    argv.push_back(p.string());
    auto r = run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return p;
  }

  TempDir dir;
  fs::path png;
};

TEST_F(TaggerFixtures, FfmpegVersion23And24WithCover) {
  for (const char* version : {"3", "4"}) {
    SCOPED_TRACE(version);
    fs::path p = dir / (std::string("ff") + version + ".mp3");
    // Input 0 is the sound and input 1 the picture; `-c:v copy` keeps the PNG bytes as they are,
    // which the exact cover comparison below needs. TBPM, TKEY and TSRC are frame ids, which
    // ffmpeg writes under that name. The stream comment "Cover (front)" is where ffmpeg takes the
    // picture type from.
    auto r = run({"ffmpeg",
                  "-hide_banner",
                  "-loglevel",
                  "error",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  "sine=duration=1",
                  "-i",
                  png.string(),
                  "-map",
                  "0:a",
                  "-map",
                  "1:v",
                  "-c:a",
                  "libmp3lame",
                  "-b:a",
                  "32k",
                  "-c:v",
                  "copy",
                  "-id3v2_version",
                  version,
                  "-metadata",
                  "title=" + kZh,
                  "-metadata",
                  "artist=Artist",
                  "-metadata",
                  "album_artist=Band",
                  "-metadata",
                  "album=Album",
                  "-metadata",
                  "genre=Pop",
                  "-metadata",
                  "date=2021-06-01",
                  "-metadata",
                  "publisher=Label",
                  "-metadata",
                  "track=3/12",
                  "-metadata",
                  "TBPM=120",
                  "-metadata",
                  "TKEY=Am",
                  "-metadata",
                  "TSRC=CNA0012345",
                  "-metadata:s:v",
                  "comment=Cover (front)",
                  p.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    upload::AudioMeta m = read_meta(p);
    const upload::Id3Tags& t = m.tags;
    EXPECT_EQ(t.title, kZh);
    EXPECT_EQ(t.artist, "Artist");
    EXPECT_EQ(t.album_artist, "Band");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.genre, "Pop");
    EXPECT_EQ(t.year, "2021");
    EXPECT_EQ(t.label, "Label");
    EXPECT_EQ(t.track_number, "3/12");
    EXPECT_EQ(t.bpm, "120");
    EXPECT_EQ(t.key, "Am");
    EXPECT_EQ(t.isrc, "CNA0012345");
    EXPECT_EQ(t.cover_base64, "data:image/png;base64," + kPngB64);
    // Only a lower bound: MP3 sound is cut into whole frames with encoder padding, so one second
    // can read as slightly more.
    EXPECT_GT(m.duration_secs, 0.9);
    expect_taglib_agrees(p, t);
  }
}

TEST_F(TaggerFixtures, MutagenEncodingsCommentsAndPictures) {
  const std::string py = mutagen_python();
  if (py.empty()) GTEST_SKIP() << "python3-mutagen is not installed";
  fs::path p23 = plain_audio("m23.mp3");
  fs::path p24 = plain_audio("m24.mp3");
  // Takes the audio path, the version and the PNG path. The 2.3 branch uses text encodings 0
  // (Latin-1) and 1 (UTF-16 with a byte order mark), the 2.4 branch 2 (UTF-16BE) and 3 (UTF-8).
  // The padding callback leaves 512 zero bytes after the last frame, which must not be read as
  // more frames.
  const char* script = R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TPUB, TYER, TDRC, COMM, APIC, TXXX
path, version, png = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], 'rb').read()
zh = '中文标题'
t = ID3()
if version == 3:
    t.add(TIT2(encoding=1, text=[zh]))
    # UTF-8 bytes stored in a Latin-1 frame, as careless taggers do
    t.add(TPE1(encoding=0, text=[zh.encode('utf-8').decode('latin-1')]))
    t.add(TYER(encoding=0, text=["'93"]))
    t.add(COMM(encoding=1, lang='chi', desc='', text=['说明']))
else:
    # 2.4 keeps several values apart with NULs; only the first is read
    t.add(TIT2(encoding=2, text=[zh, 'second value']))
    t.add(TPE1(encoding=3, text=['  Spaced  ']))
    t.add(TDRC(encoding=3, text=['1993-05-01']))
    t.add(COMM(encoding=3, lang='eng', desc='ignored', text=['note']))
t.add(TXXX(encoding=3, desc='x', text=['not read']))
t.add(TALB(encoding=3 if version == 4 else 1, text=['Album']))
# mutagen writes smaller frames first: the larger JPEG comes second
t.add(APIC(encoding=1, mime='image/png', type=3, desc='front', data=png))
t.add(APIC(encoding=0, mime='image/jpeg', type=4, desc='back', data=b'\xff\xd8\xff' + bytes(1000)))
t.save(path, v2_version=version, padding=lambda info: 512)
)PY";
  for (const auto& [path, version] : {std::pair{p23, "3"}, std::pair{p24, "4"}}) {
    auto r = run({py, "-c", script, path.string(), version, png.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  upload::Id3Tags t3 = read_meta(p23).tags;
  EXPECT_EQ(t3.title, kZh);
  // 中 is stored as E4 B8 AD in a frame marked Latin-1, so taken at its word it would be three
  // characters. The artist must still come out as the Chinese text.
  EXPECT_EQ(t3.artist, kZh);
  // '93 is no four-digit year; the field stays empty rather than being guessed as 1993 or passed
  // on raw.
  EXPECT_EQ(t3.year, "");
  EXPECT_EQ(t3.comment, "\xE8\xAF\xB4\xE6\x98\x8E");  // 说明
  EXPECT_EQ(t3.album, "Album");
  EXPECT_EQ(t3.cover_base64, "data:image/png;base64," + kPngB64);

  upload::Id3Tags t4 = read_meta(p24).tags;
  EXPECT_EQ(t4.title, kZh);
  EXPECT_EQ(t4.artist, "Spaced");
  EXPECT_EQ(t4.year, "1993");
  EXPECT_EQ(t4.comment, "note");
  EXPECT_EQ(t4.cover_base64, "data:image/png;base64," + kPngB64);
}

TEST_F(TaggerFixtures, Id3v2ToolWithDescribedComment) {
  if (platform::find_on_path("id3v2").empty()) GTEST_SKIP() << "id3v2 is not installed";
  fs::path p = plain_audio("tool.mp3");
  // `-2` writes an ID3v2 tag alone, so no field can come from an ID3v1 tag at the end of the file.
  // `-c` takes description:comment:language, of which only "Note" is expected back.
  auto r = run({"id3v2",         "-2", "-t",     kZh,  "-a",     "Art",   "-A",     "Alb",    "-c",
                "desc:Note:eng", "-y", "1999",   "-T", "5/9",    "-g",    "13",     "--TPUB", "Pub",
                "--TBPM",        "99", "--TKEY", "C",  "--TSRC", "ISRC1", "--TPE2", "AlbArt", p.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  upload::Id3Tags t = read_meta(p).tags;
  EXPECT_EQ(t.title, kZh);
  EXPECT_EQ(t.artist, "Art");
  EXPECT_EQ(t.album, "Alb");
  EXPECT_EQ(t.comment, "Note");
  EXPECT_EQ(t.year, "1999");
  EXPECT_EQ(t.track_number, "5/9");
  // Genre 13 is Pop in the ID3v1 list. The reader hands on the reference in brackets, without
  // looking up the name.
  EXPECT_EQ(t.genre, "(13)");
  EXPECT_EQ(t.label, "Pub");
  EXPECT_EQ(t.album_artist, "AlbArt");
  expect_taglib_agrees(p, t);
}

// Tags of encoders with known faults, as the widely used readers read
// them: mutagen and TagLib give the same fields as ours. The audio after the
// tag is an MP3 made by ffmpeg.
TEST_F(TaggerFixtures, FaultyEncodersVersion24TagsReadAsOtherReadersDo) {
  const std::string py = mutagen_python();
  if (py.empty()) GTEST_SKIP() << "python3-mutagen is not installed";
  const fs::path audio = plain_audio("audio.mp3");
  std::ifstream in(audio, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const Blob mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Prints title, artist, album and the size of the first picture, with an empty line or 0 for a
  // missing one, so the output has four lines even when a frame is absent.
  const char* script = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
def text(k): return str(t[k].text[0]) if k in t else ''
pics = t.getall('APIC')
print('\n'.join([text('TIT2'), text('TPE1'), text('TALB'), str(len(pics[0].data) if pics else 0)]))
)PY";
  for (const auto& [name, bytes] : {std::pair{"plain-sizes.mp3", plain_size_v24_tag()},
                                    std::pair{"frame-unsync.mp3", frame_unsynchronised_v24_tag()}}) {
    SCOPED_TRACE(name);
    const fs::path p = dir / name;
    const Blob file = bytes + mp3;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const upload::Id3Tags t = read_meta(p).tags;
    // If both readers found nothing, the comparison below would match on blanks; a title proves
    // that the tag was read.
    EXPECT_FALSE(t.title.empty());
    auto r = run({py, "-c", script, p.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Pictures are compared by byte count. What precedes the comma is the data URL's header: in
    // "data:image/png;base64," the comma is at index 21, so decoding starts at 22.
    const std::string cover_bytes =
        t.cover_base64.empty()
            ? "0"
            : std::to_string(base64_decode(t.cover_base64.substr(t.cover_base64.find(',') + 1))->size());
    EXPECT_EQ(r.out, t.title + "\n" + t.artist + "\n" + t.album + "\n" + cover_bytes + "\n");
    expect_taglib_agrees(p, t);
  }
}

// ffmpeg's WAV muxer writes no ID3 chunk: ffmpeg makes the audio, mutagen
// adds the "id3 " chunk.
TEST_F(TaggerFixtures, WaveFileWithMutagenId3Chunk) {
  const std::string py = mutagen_python();
  if (py.empty()) GTEST_SKIP() << "python3-mutagen is not installed";
  fs::path mw = plain_audio("mw.wav");
  auto w = run({py, "-c",
                "import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2, TPUB\n"
                "f = WAVE(sys.argv[1]); f.add_tags(); f.tags.add(TIT2(encoding=3, text=['Mutagen wave']))\n"
                "f.tags.add(TPUB(encoding=1, text=['Lbl'])); f.save()",
                mw.string()});
  ASSERT_EQ(w.exit_code, 0) << w.err;
  upload::AudioMeta mm = read_meta(mw);
  // PCM sound has no encoder padding, so the length is checked on both sides here.
  EXPECT_NEAR(mm.duration_secs, 1.0, 0.05);
  EXPECT_EQ(mm.tags.title, "Mutagen wave");
  EXPECT_EQ(mm.tags.label, "Lbl");
  expect_taglib_agrees(mw, mm.tags);
}

}  // namespace
}  // namespace korval::testing
