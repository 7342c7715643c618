// File names read as tracks, which names count as audio, and the track list
// as the page receives it.
#include <gtest/gtest.h>

#include "tracks/track_name.h"

namespace korval::tracks {
namespace {

struct NameCase {
  const char* name;
  const char* artist;
  const char* title;
  const char* version;
  const char* bpm;
};

// GoogleTest finds this overload through the argument's namespace and prints the file name when a
// case fails, instead of the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class ParseTrackName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ParseTrackName, SplitsTheName) {
  const NameCase& c = GetParam();
  // The parser gets the name exactly as listed, extension and folder included, so the cases also
  // cover what is cut off before the name is split.
  TrackMeta t = parse_track_name(c.name);
  EXPECT_EQ(t.artist, c.artist);
  EXPECT_EQ(t.title, c.title);
  EXPECT_EQ(t.version, c.version);
  EXPECT_EQ(t.bpm, c.bpm);
  // A file name yields neither genre nor duration, so both must keep these values whatever the
  // name holds.
  EXPECT_EQ(t.genre, "无");
  EXPECT_EQ(t.duration, "");
}

// A version bracket is cut out but the spaces on both sides stay: "Title (Radio Edit) 128bpm"
// becomes "Title  128bpm" with two spaces. The tempo is copied and also stays in the title. "5bpm"
// gives no tempo while "+5bpm" gives "+5". "DJ A.B - Song" has no real extension, so the cut at
// its last dot leaves "DJ A" and the separator is lost. "Jay-Z - Song" splits at its first hyphen.
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseTrackName,
    ::testing::Values(NameCase{"Artist_-_Title (Extended Mix).mp3", "Artist", "Title", "Extended Mix", ""},
                      NameCase{"Title (Radio Edit) 128bpm.mp3", "", "Title  128bpm", "Radio Edit", "128"},
                      NameCase{"Artist – Title.mp3", "Artist", "Title", "", ""},
                      NameCase{"Artist—Title.mp3", "Artist", "Title", "", ""},
                      NameCase{"-Intro.mp3", "", "-Intro", "", ""},
                      NameCase{"Song (feat. X) (Remix).mp3", "", "Song (feat. X) (Remix)", "", ""},
                      NameCase{"Song (128 BPM).mp3", "", "Song (128 BPM)", "", ""},
                      NameCase{"Song 128 BPM.mp3", "", "Song 128 BPM", "", "128"},
                      NameCase{"Song 5bpm.mp3", "", "Song 5bpm", "", ""},
                      NameCase{"Song +5bpm.mp3", "", "Song +5bpm", "", "+5"},
                      NameCase{"Song 1000 bpm.mp3", "", "Song 1000 bpm", "", "1000"},
                      NameCase{"DJ A.B - Song", "", "DJ A", "", ""}, NameCase{"", "", "", "", ""},
                      NameCase{"Jay-Z - Song", "Jay", "Z - Song", "", ""},
                      NameCase{"Song (Club Mix) Part 2.mp3", "", "Song  Part 2", "Club Mix", ""}));

// The first separator with text on both sides splits the name. "- - Title" therefore gives the
// artist "-", and "Artist -" stays whole because nothing follows the dash. Underscores count as
// spaces, runs of white space shrink to one space, and a leading folder is dropped.
INSTANTIATE_TEST_SUITE_P(Separators, ParseTrackName,
                         ::testing::Values(
                             // The ideographic space is white space; a byte-order mark is not.
                             NameCase{"歌手\u3000-\u3000歌曲.mp3", "歌手", "歌曲", "", ""},
                             NameCase{"A\u3000\u3000B.flac", "", "A B", "", ""},
                             NameCase{"\xEF\xBB\xBF"
                                      "Artist - Title.mp3",
                                      "\xEF\xBB\xBF"
                                      "Artist",
                                      "Title", "", ""},
                             NameCase{"  Artist__-__Title  .mp3", "Artist", "Title", "", ""},
                             NameCase{"Artist - - Title.mp3", "Artist", "- Title", "", ""},
                             NameCase{"- - Title.mp3", "-", "Title", "", ""},
                             NameCase{"A–B.mp3", "A", "B", "", ""},
                             NameCase{"Artist -.mp3", "", "Artist -", "", ""},
                             NameCase{"music/Artist - Title.mp3", "Artist", "Title", "", ""}));

// The version keyword matches in either case and the text inside the bracket is trimmed. An
// unclosed bracket or a square one stays in the title. In "Title (Outro)Tail" just the space
// before the bracket is left, which gives "Title Tail".
INSTANTIATE_TEST_SUITE_P(
    Versions, ParseTrackName,
    ::testing::Values(NameCase{"Title (INTRO).mp3", "", "Title", "INTRO", ""},
                      NameCase{"Title ( Extended Mix ).mp3", "", "Title", "Extended Mix", ""},
                      NameCase{"Title (Mix.mp3", "", "Title (Mix", "", ""},
                      NameCase{"Title [Remix].mp3", "", "Title [Remix]", "", ""},
                      NameCase{"Title (Outro)Tail.mp3", "", "Title Tail", "Outro", ""},
                      NameCase{"A - B (Remixed by C).mp3", "A", "B", "Remixed by C", ""}));

// The tempo is kept as the text found, so leading zeros and one plus sign survive. Its value must
// fit 32 unsigned bits: 4294967295 is accepted and 4294967296 gives no tempo. With two tempos in a
// name the first one wins, so "12bpm 140 bpm" gives "12".
INSTANTIATE_TEST_SUITE_P(
    Tempo, ParseTrackName,
    ::testing::Values(NameCase{"Track 0128 bpm.mp3", "", "Track 0128 bpm", "", "0128"},
                      NameCase{"Track 0000000000120 BPM.mp3", "", "Track 0000000000120 BPM", "",
                               "0000000000120"},
                      NameCase{"Track +120 BPM.mp3", "", "Track +120 BPM", "", "+120"},
                      NameCase{"Track 4294967295 bpm.mp3", "", "Track 4294967295 bpm", "", "4294967295"},
                      NameCase{"Track 4294967296 bpm.mp3", "", "Track 4294967296 bpm", "", ""},
                      NameCase{"Track ++12 bpm.mp3", "", "Track ++12 bpm", "", ""},
                      NameCase{"bpm 120.mp3", "", "bpm 120", "", ""},
                      NameCase{"120bpm.mp3", "", "120bpm", "", "120"},
                      NameCase{"Track 099BPM.mp3", "", "Track 099BPM", "", "099"},
                      NameCase{"Track +9bpm.mp3", "", "Track +9bpm", "", "+9"},
                      NameCase{"Track 12bpm 140 bpm.mp3", "", "Track 12bpm 140 bpm", "", "12"},
                      NameCase{"DJ X - Track_128_BPM.wav", "DJ X", "Track 128 BPM", "", "128"}));

// Just the last extension is removed, so "a.b.mp3" becomes "a.b". A dot at the very start does not
// begin an extension, ".." is left alone, and a trailing slash is dropped before the last path
// part is taken.
INSTANTIATE_TEST_SUITE_P(Stems, ParseTrackName,
                         ::testing::Values(NameCase{".hidden", "", ".hidden", "", ""},
                                           NameCase{"a.b.mp3", "", "a.b", "", ""},
                                           NameCase{"noext", "", "noext", "", ""},
                                           NameCase{"..", "", "..", "", ""},
                                           NameCase{"Album/", "", "Album", "", ""}));

struct AudioNameCase {
  const char* name;
  bool audio;
};

void PrintTo(const AudioNameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class IsAudioFileName : public ::testing::TestWithParam<AudioNameCase> {};

TEST_P(IsAudioFileName, ByExtension) { EXPECT_EQ(is_audio_file_name(GetParam().name), GetParam().audio); }

// A name without an extension, or with an empty one, counts as audio: "song" and "song." both
// pass. Names that start with a dot and the empty name do not, even with a known extension. The
// comparison ignores case but not white space, so "song.mp3 " fails on its last character.
INSTANTIATE_TEST_SUITE_P(
    Names, IsAudioFileName,
    ::testing::Values(
        AudioNameCase{"song.MP3", true}, AudioNameCase{"song", true}, AudioNameCase{"song.", true},
        AudioNameCase{"a.AIF", true}, AudioNameCase{"a.aiff", true}, AudioNameCase{"a.wma", true},
        AudioNameCase{"a.b.flac", true}, AudioNameCase{"歌曲.ogg", true}, AudioNameCase{"x.M4A", true},
        AudioNameCase{"x.aac", true}, AudioNameCase{"x.wav", true}, AudioNameCase{".mp3", false},
        AudioNameCase{"._song.mp3", false}, AudioNameCase{"Thumbs.db", false},
        AudioNameCase{"desktop.ini", false}, AudioNameCase{"cover.jpg", false},
        AudioNameCase{"readme.txt", false}, AudioNameCase{"", false}, AudioNameCase{"clip.mp4", false},
        AudioNameCase{"archive.tar.gz", false}, AudioNameCase{"song.mp3 ", false}));

TEST(TracksFromNames, SortsByBytesDropsRepeatsAndParses) {
  // Five names hold three different ones. In byte order 'B' (0x42) comes before 'a' (0x61) and 'b'
  // (0x62), so "B.mp3" leads and stays apart from "b.mp3".
  auto tracks = tracks_from_names({"b.mp3", "a - x.mp3", "b.mp3", "B.mp3", "a - x.mp3"});
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].title, "B");
  EXPECT_EQ(tracks[1].artist, "a");
  EXPECT_EQ(tracks[1].title, "x");
  EXPECT_EQ(tracks[2].title, "b");
}

TEST(SerializeTrackList, KeepsMemberOrderAndListOrder) {
  TrackMeta first = parse_track_name("A - B (Club Mix) 124bpm.mp3");
  // A default TrackMeta must already carry the genre "无", as the expected text shows for the
  // second track.
  TrackMeta second;
  second.title = "引号\"与\\";
  // The dumped text is compared, not the parsed value, because the order of the members is part of
  // what is tested. The quote and the backslash are escaped while the Chinese characters stay as
  // UTF-8.
  EXPECT_EQ(
      serialize_track_list({first, second}).dump(),
      R"([{"artist":"A","title":"B  124bpm","version":"Club Mix","bpm":"124","genre":"无","duration":""},)"
      R"({"artist":"","title":"引号\"与\\","version":"","bpm":"","genre":"无","duration":""}])");
  EXPECT_EQ(serialize_track_list({}).dump(), "[]");
}

}  // namespace
}  // namespace korval::tracks
