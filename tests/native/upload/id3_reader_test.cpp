// The tag reader on hand-made tags, one rule per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "id3_blob.h"
#include "base/base64.h"
#include "upload/id3/id3v2_reader.h"
#include "support/test_paths.h"

namespace korval::testing {
namespace {

using upload::Id3Tags;

Id3Tags read(const Blob& bytes) {
  Id3Tags t;
  upload::read_id3v2_tag(bytes, t);
  return t;
}

bool all_empty(const Id3Tags& t) {
  return t.title.empty() && t.artist.empty() && t.album.empty() && t.genre.empty() && t.bpm.empty() &&
         t.year.empty() && t.label.empty() && t.album_artist.empty() && t.key.empty() && t.isrc.empty() &&
         t.comment.empty() && t.track_number.empty() && t.cover_base64.empty();
}

TEST(Id3Reader, ReadsEveryMappedFrameOfEachVersion) {
  struct Case {
    int version;
    std::vector<std::string> ids;  // title artist album_artist album genre label bpm key isrc track year
  };
  const std::vector<Case> cases = {
      {3, {"TIT2", "TPE1", "TPE2", "TALB", "TCON", "TPUB", "TBPM", "TKEY", "TSRC", "TRCK", "TYER"}},
      {4, {"TIT2", "TPE1", "TPE2", "TALB", "TCON", "TPUB", "TBPM", "TKEY", "TSRC", "TRCK", "TDRC"}},
      {2, {"TT2", "TP1", "TP2", "TAL", "TCO", "TPB", "TBP", "TKE", "TRC", "TRK", "TYE"}},
  };
  const std::vector<std::string> values = {"Song", "Singer", "Band", "Record", "(13)",      "Label",
                                           "128",  "Am",     "CNA1", "3/12",   "2019-03-01"};
  for (const auto& c : cases) {
    Blob frames;
    for (std::size_t i = 0; i < c.ids.size(); ++i)
      frames = frames + frame(c.version, c.ids[i], text_body(values[i], 0));
    Id3Tags t = read(tag(c.version, frames + Blob(16, 0)));
    SCOPED_TRACE(c.version);
    EXPECT_EQ(t.title, "Song");
    EXPECT_EQ(t.artist, "Singer");
    EXPECT_EQ(t.album_artist, "Band");
    EXPECT_EQ(t.album, "Record");
    EXPECT_EQ(t.genre, "(13)");  // numeric genre references stay as stored
    EXPECT_EQ(t.label, "Label");
    EXPECT_EQ(t.bpm, "128");
    EXPECT_EQ(t.key, "Am");
    EXPECT_EQ(t.isrc, "CNA1");
    EXPECT_EQ(t.track_number, "3/12");
    EXPECT_EQ(t.year, "2019");
  }
}

TEST(Id3Reader, ShortOrForeignBuffersLeaveEverythingEmpty) {
  const Blob good = tag(3, frame(3, "TIT2", text_body("T")));
  for (const Blob& b : {Blob{}, Blob{'I', 'D', '3'}, Blob(good.begin(), good.begin() + 9),
                        blob("XID3") + good, blob("RIFF0000WAVE")}) {
    EXPECT_TRUE(all_empty(read(b)));
  }
}

TEST(Id3Reader, TagSizePastTheBufferIsReadUpToItsEnd) {
  Blob frames = frame(3, "TIT2", text_body("Title")) + frame(3, "TPE1", text_body("Artist"));
  Blob t = Blob{'I', 'D', '3', 3, 0, 0} + syncsafe(100000) + frames;
  Id3Tags tags = read(t);
  EXPECT_EQ(tags.title, "Title");
  EXPECT_EQ(tags.artist, "Artist");
}

TEST(Id3Reader, ExtendedHeaderMovesTheFirstFrame) {
  // 2.3: the size does not count its own four bytes, 6 -> frames at 20.
  Blob v3 = tag(3, be32(6) + Blob(6, 0) + frame(3, "TIT2", text_body("Three")), 0x40);
  EXPECT_EQ(read(v3).title, "Three");
  // 2.4: the syncsafe size counts itself, 6 -> frames at 16.
  Blob v4 = tag(4, syncsafe(6) + Blob{1, 0} + frame(4, "TIT2", text_body("Four")), 0x40);
  EXPECT_EQ(read(v4).title, "Four");
  // An extended header claiming more than the tag holds leaves nothing to read.
  Blob huge = tag(3, be32(0xFFFFFFFF) + frame(3, "TIT2", text_body("X")), 0x40);
  EXPECT_TRUE(all_empty(read(huge)));
}

TEST(Id3Reader, CompressedVersion22TagIsIgnored) {
  Blob frames = frame(2, "TT2", text_body("Title"));
  EXPECT_EQ(read(tag(2, frames)).title, "Title");
  EXPECT_TRUE(all_empty(read(tag(2, frames, 0x40))));
}

TEST(Id3Reader, ZeroSizeFramePaddingAndOverrunningFrameEndTheWalk) {
  const Blob first = frame(3, "TIT2", text_body("Kept"));
  const Blob later = frame(3, "TPE1", text_body("Lost"));
  // A frame of size 0.
  EXPECT_EQ(read(tag(3, first + frame(3, "TALB", {}) + later)).artist, "");
  // Padding: an identifier of NUL bytes.
  Id3Tags padded = read(tag(3, first + Blob(10, 0) + later));
  EXPECT_EQ(padded.title, "Kept");
  EXPECT_EQ(padded.artist, "");
  // A frame whose body runs past the tag's end is not read.
  Blob overrun = blob("TPE1") + be32(1000) + Blob{0, 0} + text_body("Cut");
  Id3Tags cut = read(tag(3, first + overrun));
  EXPECT_EQ(cut.title, "Kept");
  EXPECT_EQ(cut.artist, "");
}

TEST(Id3Reader, FirstNonBlankValueWins) {
  Id3Tags t = read(tag(3, frame(3, "TIT2", text_body("   ")) + frame(3, "TIT2", text_body("  Second  ")) +
                              frame(3, "TIT2", text_body("Third"))));
  EXPECT_EQ(t.title, "Second");
  // A second tag read into the same record fills only what is still empty.
  upload::read_id3v2_tag(tag(3, frame(3, "TIT2", text_body("Other")) + frame(3, "TPE1", text_body("Artist"))),
                         t);
  EXPECT_EQ(t.title, "Second");
  EXPECT_EQ(t.artist, "Artist");
}

TEST(Id3Reader, YearFrameWithoutYearLeavesRoomForTheNext) {
  Id3Tags t = read(tag(3, frame(3, "TYER", text_body("'93")) + frame(3, "TDRC", text_body("1993-05-01"))));
  EXPECT_EQ(t.year, "1993");
}

TEST(Id3Reader, ExtractYear) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"2019-03-01", "2019"},
                                                                  {"Year 1999", "1999"},
                                                                  {"03/2021", ""},
                                                                  {"", ""},
                                                                  {"199", ""},
                                                                  {"  2004  ", "2004"},
                                                                  {"12345", "1234"},
                                                                  {"20\xE5\xB9\xB4"
                                                                   "19",
                                                                   ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(upload::extract_year(in), want) << in;
}

TEST(Id3Reader, TextEncodings) {
  struct Case {
    const char* name;
    Blob body;
    std::string want;
  };
  const std::string zh = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  const std::vector<Case> cases = {
      {"latin1", Blob{0, 'C', 'a', 'f', 0xE9}, "Caf\xC3\xA9"},
      {"latin1 stops at NUL", Blob{0, 'A', 0, 'B'}, "A"},
      {"encoding above 3 reads as latin1", Blob{9, 'O', 'K'}, "OK"},
      {"utf8 stored as latin1 is repaired", Blob{0} + blob(zh), zh},
      {"utf16 FF FE is little-endian", Blob{1, 0xFF, 0xFE, 0x2D, 0x4E, 0x87, 0x65}, zh},
      {"utf16 FE FF is big-endian", Blob{1, 0xFE, 0xFF, 0x4E, 0x2D, 0x65, 0x87}, zh},
      {"utf16 odd last byte dropped", Blob{1, 0xFF, 0xFE, 'A', 0, 'B'}, "A"},
      {"utf16 first value only", Blob{1, 0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}, "A"},
      {"utf16 too short", Blob{1, 0xFF}, ""},
      {"utf16 surrogate pair", Blob{1, 0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
      {"utf16 lone surrogate", Blob{1, 0xFE, 0xFF, 0xD8, 0x3D, 0x00, 'x'}, "\xEF\xBF\xBDx"},
      {"utf16be without mark", Blob{2, 0x4E, 0x2D, 0x65, 0x87}, zh},
      {"utf8", Blob{3} + blob(zh), zh},
      {"invalid utf8 replaced", Blob{3, 'a', 0xC3, 'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"trimmed", Blob{3, ' ', '\t', 'x', ' '}, "x"},
      {"empty body", Blob{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(upload::decode_id3_text(c.body), c.want) << c.name;
}

TEST(Id3Reader, CommentFrames) {
  // Language code and empty description are not part of the comment.
  Id3Tags t = read(tag(3, frame(3, "COMM", Blob{0} + blob("eng") + Blob{0} + blob("Nice song"))));
  EXPECT_EQ(t.comment, "Nice song");
  // UTF-16: description ends with two NULs at an even distance, the text has its own mark.
  Blob utf16 = Blob{1} + blob("eng") + Blob{0xFF, 0xFE, 'd', 0, 0, 0} + Blob{0xFF, 0xFE, 'h', 0, 'i', 0};
  EXPECT_EQ(read(tag(3, frame(3, "COMM", utf16))).comment, "hi");
  // 2.2 three-letter name.
  EXPECT_EQ(read(tag(2, frame(2, "COM", Blob{0} + blob("eng") + Blob{0} + blob("old")))).comment, "old");
  // Too short for the language code, or no description terminator: no comment.
  EXPECT_EQ(read(tag(3, frame(3, "COMM", Blob{0, 'e', 'n'}))).comment, "");
  EXPECT_EQ(read(tag(3, frame(3, "COMM", Blob{0} + blob("engdesc")))).comment, "");
}

TEST(Id3Reader, PictureFrames) {
  const Blob png = {0x89, 'P', 'N', 'G', 1, 2, 3};
  const std::string png_b64 = base64_encode(png);
  auto apic = [](const std::string& mime, std::uint8_t encoding, const Blob& desc, const Blob& data) {
    return frame(3, "APIC", Blob{encoding} + blob(mime) + Blob{0, 3} + desc + data);
  };
  // Empty MIME type: named image/jpeg; a second picture is not read.
  Id3Tags t = read(tag(3, apic("", 0, Blob{0}, png) + apic("image/png", 0, Blob{0}, Blob{1, 2})));
  EXPECT_EQ(t.cover_base64, "data:image/jpeg;base64," + png_b64);
  // A picture without bytes is skipped and a later one fills the cover.
  Id3Tags later = read(tag(3, apic("image/png", 0, Blob{0}, {}) + apic(" image/png ", 0, Blob{'d', 0}, png)));
  EXPECT_EQ(later.cover_base64, "data:image/png;base64," + png_b64);
  // UTF-16 description: two NULs at an even distance from its start.
  Id3Tags wide = read(tag(3, apic("image/png", 1, Blob{0xFF, 0xFE, 'a', 0, 0, 0}, png)));
  EXPECT_EQ(wide.cover_base64, "data:image/png;base64," + png_b64);
  // A linked picture ("-->") counts as JPEG bytes.
  Id3Tags linked = read(tag(3, apic("-->", 0, Blob{0}, blob("http://x"))));
  EXPECT_EQ(linked.cover_base64, "data:image/jpeg;base64," + base64_encode(std::string("http://x")));
  // No MIME terminator, no picture type, no description terminator: nothing.
  for (const Blob& body : {Blob{0, 'i', 'm', 'g', 'x'}, Blob{0, 'i', 0}, Blob{0, 'i', 0, 3, 'd', 'e'}}) {
    EXPECT_FALSE(upload::read_apic_frame(body).has_value());
  }
  // Version 2.2 picture frames are not read.
  EXPECT_EQ(read(tag(2, frame(2, "PIC", Blob{0} + blob("PNG") + Blob{3, 0} + png))).cover_base64, "");
}

TEST(Id3Reader, UnsynchronisationOfWholeTagAndOfFrames) {
  // 2.3: the whole frame area is unsynchronised; FF 00 in a body reads as FF.
  Blob body = Blob{0, 'A', 0xFF, 'B'};  // latin1 "A\xFF" "B" -> "AÿB"
  Blob v3 = tag(3, unsynchronise(frame(3, "TIT2", body)), 0x80);
  EXPECT_EQ(read(v3).title,
            "A\xC3\xBF"
            "B");
  // 2.4: frame sizes are the stored sizes, each body is restored on its own.
  Blob stored = unsynchronise(body);
  Blob v4 = tag(4, frame(4, "TIT2", stored) + frame(4, "TPE1", text_body("Next")), 0x80);
  Id3Tags t4 = read(v4);
  EXPECT_EQ(t4.title,
            "A\xC3\xBF"
            "B");
  EXPECT_EQ(t4.artist, "Next");
  // Without the flag the zero byte stays and ends the Latin-1 text.
  EXPECT_EQ(read(tag(3, frame(3, "TIT2", stored))).title, "A\xC3\xBF");
}

TEST(Id3Reader, Version24SizesWrittenAsPlainNumbers) {
  Id3Tags t = read(plain_size_v24_tag());
  EXPECT_EQ(t.title, "Title");
  EXPECT_EQ(t.artist, "Artist");
  EXPECT_EQ(t.album, "Album");

  EXPECT_EQ(t.cover_base64.substr(0, 28), "data:image/jpeg;base64,/9j/4");
  EXPECT_EQ(t.cover_base64.size(), 23 + 4 * ((36060 + 2) / 3));

  // The plain reading is taken only where the syncsafe one leads nowhere
  // and the plain one to a frame, to padding or to the end of the tag.
  // Size bytes 00 00 00 C8 are 200 as a plain number, 72 as syncsafe.
  const std::string x199(199, 'x');
  const Blob body_200 = text_body(x199);
  const Blob next = v24_frame("TPE1", syncsafe(4), 0, text_body("Yes"));
  struct Case {
    const char* what;
    Blob frames;
    std::string title, artist;
  };
  const std::vector<Case> cases = {
      {"plain size up to the next frame", v24_frame("TIT2", be32(200), 0, body_200) + next, x199, "Yes"},
      {"plain size up to the end of the tag", v24_frame("TIT2", be32(200), 0, body_200), x199, ""},
      {"plain size up to padding", v24_frame("TIT2", be32(200), 0, body_200) + Blob(20, 0), x199, ""},
      {"syncsafe size to the next frame", v24_frame("TIT2", syncsafe(200), 0, body_200) + next, x199, "Yes"},
      {"neither leads to a frame: the syncsafe size stands",
       v24_frame("TIT2", be32(200), 0, body_200) + blob("tpe1"), std::string(71, 'x'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Id3Tags read_back = read(tag(4, c.frames));
    EXPECT_EQ(read_back.title, c.title);
    EXPECT_EQ(read_back.artist, c.artist);
  }
  // Both readings lead to a frame: the syncsafe one stands. Size bytes
  // 00 00 01 0A are 138 as syncsafe and 266 as a plain number.
  const Blob both = v24_frame("TIT2", Blob{0, 0, 1, 10}, 0, text_body(std::string(137, 'a'))) +
                    v24_frame("TPE1", syncsafe(118), 0, text_body(std::string(117, 'b'))) +
                    v24_frame("TALB", syncsafe(6), 0, text_body("Album"));
  Id3Tags kept = read(tag(4, both));
  EXPECT_EQ(kept.title, std::string(137, 'a'));
  EXPECT_EQ(kept.artist, std::string(117, 'b'));
  EXPECT_EQ(kept.album, "Album");
  // A 2.3 tag's sizes are plain numbers already and are never read as syncsafe.
  EXPECT_EQ(read(tag(3, frame(3, "TIT2", body_200) + frame(3, "TPE1", text_body("Next")))).artist, "Next");
}

TEST(Id3Reader, Version24FrameUnsynchronisationAndDataLengthIndicator) {
  Id3Tags t = read(frame_unsynchronised_v24_tag());
  EXPECT_EQ(t.title, "Hi");
  EXPECT_EQ(t.artist, "Artist");
  // Each flag on its own: the indicator alone is skipped, the frame's own
  // unsynchronisation alone is removed.
  EXPECT_EQ(read(tag(4, v24_frame("TIT2", syncsafe(9), 0x01, syncsafe(5) + text_body("Solo")))).title,
            "Solo");
  const Blob stored = unsynchronise(Blob{0, 'A', 0xFF, 0, 'B'});
  EXPECT_EQ(read(tag(4, v24_frame("TIT2", syncsafe(static_cast<std::uint32_t>(stored.size())), 0x02, stored)))
                .title,
            "A\xC3\xBF");
  // An indicator flag on a frame too short to hold one leaves the frame empty.
  EXPECT_EQ(read(tag(4, v24_frame("TIT2", syncsafe(2), 0x01, Blob{0, 'x'}) +
                            v24_frame("TPE1", syncsafe(3), 0, text_body("On"))))
                .artist,
            "On");
}

TEST(Id3Reader, SizesUseOnlyTheLowSevenBitsOfSyncsafeBytes) {
  EXPECT_EQ(upload::syncsafe_u28(Blob{0xFF, 0xFF, 0xFF, 0xFF}, 0), 0x0FFFFFFFu);
  EXPECT_EQ(upload::syncsafe_u28(Blob{0x00, 0x00, 0x02, 0x01}, 0), 257u);
  EXPECT_FALSE(upload::syncsafe_u28(Blob{1, 2, 3}, 0).has_value());
  EXPECT_FALSE(upload::syncsafe_u28(Blob{1, 2, 3, 4}, 5).has_value());
  // A tag header whose size bytes carry high bits still reads its frames.
  Blob frames = frame(4, "TIT2", text_body("Hi"));
  Blob t = Blob{'I', 'D', '3', 4, 0, 0, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(0x80 | frames.size())} +
           frames;
  EXPECT_EQ(read(t).title, "Hi");
}

TEST(Id3Reader, IdentifierLengthNotVersionPicksTheColumn) {
  // The identifier's length decides the column, whatever the version says;
  // in a 2.3 tag "TT2\0" loses its trailing NUL and counts as a 2.2 name.
  EXPECT_EQ(read(tag(3, frame(3, std::string("TT2\0", 4), text_body("Short")))).title, "Short");
}

TEST(Id3RiffChunks, ReadsId3ChunksAndSkipsPadBytes) {
  Blob id3 = tag(3, frame(3, "TIT2", text_body("Wave title")));
  Blob odd = Blob{1, 2, 3};  // odd length: a pad byte follows
  Blob chunks = blob("fmt ") + le32(static_cast<std::uint32_t>(odd.size())) + odd + Blob{0} + blob("id3 ") +
                le32(static_cast<std::uint32_t>(id3.size())) + id3;
  if (id3.size() % 2) chunks.push_back(0);
  Blob riff = blob("RIFF") + le32(static_cast<std::uint32_t>(4 + chunks.size())) + blob("WAVE") + chunks;
  Id3Tags t;
  upload::read_riff_id3_chunks(riff, t);
  EXPECT_EQ(t.title, "Wave title");

  // Upper-case chunk name, a chunk size running past the end: cut at the end.
  Blob upper = blob("RIFF") + le32(0) + blob("WAVE") + blob("ID3 ") + le32(0x7FFFFFFF) +
               tag(3, frame(3, "TPE1", text_body("Cut short")));
  Id3Tags u;
  upload::read_riff_id3_chunks(upper, u);
  EXPECT_EQ(u.artist, "Cut short");

  // Not RIFF, or fewer than 20 bytes: nothing.
  Id3Tags none;
  upload::read_riff_id3_chunks(blob("RIFX") + Blob(40, 0), none);
  upload::read_riff_id3_chunks(blob("RIFF") + Blob(15, 0), none);
  EXPECT_TRUE(all_empty(none));
}

TEST(Id3TailSearch, FindsOnlyATagInTheLast512KiB) {
  Blob t = tag(3, frame(3, "TIT2", text_body("Tail")));
  // A place with version byte 5 is skipped and the search goes on.
  Blob with_bad = Blob(1000, 0) + blob("ID3") + Blob{5, 0, 0, 0, 0, 0, 0} + t;
  Id3Tags a;
  upload::find_id3_tag(with_bad, a);
  EXPECT_EQ(a.title, "Tail");

  // A trailing tag in a buffer over 512 KiB is found.
  Blob big(600 * 1024, 0xAA);
  Blob trailing = big + t;
  Id3Tags b;
  upload::find_id3_tag(trailing, b);
  EXPECT_EQ(b.title, "Tail");

  // A tag that lies before the last 512 KiB is not.
  Blob early = t + big;
  Id3Tags c;
  upload::find_id3_tag(early, c);
  EXPECT_TRUE(all_empty(c));

  // "ID3" in the last nine bytes cannot hold a header.
  Id3Tags d;
  upload::find_id3_tag(Blob(20, 0) + blob("ID3") + Blob{3, 0, 0}, d);
  EXPECT_TRUE(all_empty(d));
}

TEST(Id3Hostile, LargeSizesAndTruncationsNeverReadOutside) {
  // Every prefix of a rich tag, and every single-byte corruption of its
  // size fields, is read without leaving the buffer (checked under the
  // sanitizers of the fuzz build; here it must simply not crash).
  Blob rich = tag(4,
                  frame(4, "TIT2", text_body("T")) +
                      frame(4, "APIC", Blob{0} + blob("image/png") + Blob{0, 3, 0, 1, 2}) +
                      frame(4, "COMM", Blob{1} + blob("eng") + Blob{0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'c', 0}),
                  0x80);
  for (std::size_t n = 0; n <= rich.size(); ++n) {
    Id3Tags t;
    upload::read_id3v2_tag(Blob(rich.begin(), rich.begin() + static_cast<std::ptrdiff_t>(n)), t);
  }
  for (std::size_t i = 0; i < rich.size(); ++i) {
    for (std::uint8_t v : {0x00, 0x7F, 0x80, 0xFF}) {
      Blob b = rich;
      b[i] = v;
      Id3Tags t;
      upload::read_id3v2_tag(b, t);
      upload::find_id3_tag(b, t);
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace korval::testing

namespace korval::testing {
namespace {

using upload::Id3Tags;

// Every input the fuzzer kept runs through the reader of this build too.
TEST(Id3FuzzCorpus, EveryKeptInputReadsCleanly) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fuzz_corpus("id3v2"))) {
    std::ifstream in(entry.path(), std::ios::binary);
    Blob bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Id3Tags t;
    upload::read_id3v2_tag(bytes, t);
    upload::read_riff_id3_chunks(bytes, t);
    upload::find_id3_tag(bytes, t);
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace korval::testing
