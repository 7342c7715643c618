// Dialog commands through a fake dialog backend: titles and filters, what
// cancel answers, and the proposed save names.
#include <gtest/gtest.h>

#include "dialogs/dialog_commands.h"
#include "support/recording_events.h"
#include "support/scripted_dialogs.h"

namespace korval::dialogs {
namespace {

using testing::ScriptedDialogs;

// Runs the dialog commands without any window: the harness calls a command by name, and the
// scripted backend records the requested dialog in seen and returns whatever paths the test put in
// answer. Tests set answer first, call the command, then inspect the recorded spec and the
// returned JSON. Tables cover the dialog specs and the proposed save names; single tests cover
// titles, missing arguments, extensions and paths that are not valid text. Each table case builds
// its own fixture, so recordings start empty.
struct Fixture {
  // Must stay declared before harness: members are initialised in declaration order, and the
  // harness's context is built from this pointer. Sharing it lets the test script and inspect the
  // same backend the commands use.
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  testing::CommandHarness harness;
  Fixture() : harness(bindings(), context(dialogs)) {}
  // Static, like context(), because both run while the fixture is still being constructed.
  static CommandBindings bindings() {
    CommandBindings b;
    bind_dialog_commands(b);
    return b;
  }
  static CommandContext context(std::shared_ptr<ScriptedDialogs> d) {
    CommandContext c;
    c.dialogs = std::move(d);
    return c;
  }
  OJson call(const std::string& name, const Json& args = Json::object()) {
    auto r = harness.call(name, args);
    // A failed expectation does not stop the test; with no result at all, null is returned so the
    // caller can continue.
    EXPECT_TRUE(r && r->is_ok()) << name;
    return r ? r->value() : OJson();
  }
};

struct DialogCase {
  const char* command;
  DialogMode mode;
  const char* title;
  const char* filter;
  std::vector<std::string> extensions;
};

class DialogTable : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogTable, ShowsItsSpecAndAnswersCancelAsNullOrEmptyList) {
  const auto& c = GetParam();
  Fixture f;
  // No answer has been scripted yet, which stands for cancel. The suggested name is passed to
  // every command because the save commands require it.
  OJson cancelled = f.call(c.command, Json{{"suggestedName", ""}});
  ASSERT_EQ(f.dialogs->seen.size(), 1u);
  // This refers into the recordings, which the next call extends, so the spec is checked before
  // that call.
  const DialogSpec& s = f.dialogs->seen[0];
  EXPECT_EQ(s.mode, c.mode);
  EXPECT_EQ(s.title, c.title);
  EXPECT_EQ(s.filter_name, c.filter);
  EXPECT_EQ(s.filter_extensions, c.extensions);
  // Cancelling a multiple choice gives an empty list, so callers can loop over it; single, folder
  // and save dialogs answer null.
  if (c.mode == DialogMode::SeveralFiles) {
    EXPECT_EQ(cancelled.dump(), "[]");
    f.dialogs->answer = {"/a/1.mp3", "/b/2.wav"};
    EXPECT_EQ(f.call(c.command).dump(), R"(["/a/1.mp3","/b/2.wav"])");
  } else {
    EXPECT_TRUE(cancelled.is_null());
    f.dialogs->answer = {"/a/1"};
    EXPECT_EQ(f.call(c.command, Json{{"suggestedName", "x"}}).dump(), "\"/a/1\"");
  }
}

// Extension order is part of the check. In the save rows the first extension is also the one
// SaveNames expects to be appended.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogTable,
    ::testing::Values(
        DialogCase{"pick_audio_files",
                   DialogMode::SeveralFiles,
                   "选择音频文件",
                   "音频文件",
                   {"mp3", "wav", "flac", "m4a", "aiff"}},
        DialogCase{"pick_footage_files",
                   DialogMode::SeveralFiles,
                   "选择画面素材",
                   "视频",
                   {"mp4", "mov", "webm", "mkv", "m4v"}},
        DialogCase{"pick_proof_files",
                   DialogMode::SeveralFiles,
                   "选择工程截图或制作录屏",
                   "工程截图 / 录屏",
                   {"jpg", "jpeg", "png", "webp", "mp4", "mov", "webm", "mkv"}},
        DialogCase{"pick_video_file", DialogMode::SingleFile, "选择参考视频", "视频", {"mp4", "mov", "webm"}},
        DialogCase{"pick_zip_file", DialogMode::SingleFile, "选择分轨 ZIP 文件", "ZIP 压缩包", {"zip"}},
        DialogCase{"pick_auth_file",
                   DialogMode::SingleFile,
                   "选择授权证明文件",
                   "授权证明",
                   {"pdf", "jpg", "jpeg", "png"}},
        DialogCase{"pick_image_file",
                   DialogMode::SingleFile,
                   "选择封面图片",
                   "图片",
                   {"jpg", "jpeg", "png", "gif", "webp"}},
        DialogCase{"pick_save_audio_path",
                   DialogMode::Save,
                   "选择保存位置",
                   "媒体文件",
                   {"mp3", "m4a", "wav", "mp4"}},
        DialogCase{"pick_save_midi_path", DialogMode::Save, "保存 MIDI 文件", "MIDI 文件", {"mid", "midi"}},
        DialogCase{"pick_save_video_path", DialogMode::Save, "导出歌词视频", "MP4 视频", {"mp4"}}));

TEST(Dialogs, DirectoryTitleDefaultsWhenAbsentOrNull) {
  Fixture f;
  f.call("pick_directory");
  f.call("pick_directory", Json{{"title", nullptr}});
  f.call("pick_directory", Json{{"title", ""}});
  f.call("pick_directory", Json{{"title", "选择输出文件夹"}});
  ASSERT_EQ(f.dialogs->seen.size(), 4u);
  // Absent and null titles take the default, while an empty title is passed through as empty.
  EXPECT_EQ(f.dialogs->seen[0].title, "选择输出目录");
  EXPECT_EQ(f.dialogs->seen[1].title, "选择输出目录");
  EXPECT_EQ(f.dialogs->seen[2].title, "");
  EXPECT_EQ(f.dialogs->seen[3].title, "选择输出文件夹");
  EXPECT_EQ(f.dialogs->seen[0].mode, DialogMode::Folder);
}

TEST(Dialogs, SaveCommandsNeedASuggestedName) {
  Fixture f;
  auto r = f.harness.call("pick_save_audio_path", Json::object());
  EXPECT_EQ(
      r->error(),
      "invalid args `suggestedName` for command `pick_save_audio_path`: command pick_save_audio_path missing "
      "required key suggestedName");
  // The missing name is reported before any dialog is shown.
  EXPECT_TRUE(f.dialogs->seen.empty());
}

struct SaveNameCase {
  const char* command;
  const char* suggested;
  const char* proposed;
};

class SaveNames : public ::testing::TestWithParam<SaveNameCase> {};

TEST_P(SaveNames, FollowTheNameRule) {
  const auto& c = GetParam();
  Fixture f;
  f.call(c.command, Json{{"suggestedName", c.suggested}});
  ASSERT_EQ(f.dialogs->seen.size(), 1u);
  EXPECT_EQ(f.dialogs->seen[0].default_file_name, c.proposed) << c.suggested;
}

// Path separators and reserved characters each become "_", so "a:b?c" gives "a_b_c" and then
// ".mp3". A listed extension is kept in any letter case, but "x.flac" gets a second one. Names of
// only blanks, including the ideographic space U+3000, take the command's default; otherwise
// blanks are not trimmed, and a line break is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveNames,
    ::testing::Values(SaveNameCase{"pick_save_audio_path", "a:b?c", "a_b_c.mp3"},
                      SaveNameCase{"pick_save_audio_path", "SONG.WAV", "SONG.WAV"},
                      SaveNameCase{"pick_save_audio_path", "x.flac", "x.flac.mp3"},
                      SaveNameCase{"pick_save_audio_path", "   ", "生成音乐.mp3"},
                      SaveNameCase{"pick_save_audio_path", "\xE3\x80\x80", "生成音乐.mp3"},
                      SaveNameCase{"pick_save_audio_path", " a ", " a .mp3"},
                      SaveNameCase{"pick_save_audio_path", "d/e\\f*g\"h<i>j|k", "d_e_f_g_h_i_j_k.mp3"},
                      SaveNameCase{"pick_save_midi_path", "Beat.MIDI", "Beat.MIDI"},
                      SaveNameCase{"pick_save_midi_path", "beat.mid2", "beat.mid2.mid"},
                      SaveNameCase{"pick_save_midi_path", "", "suno-midi.mid"},
                      SaveNameCase{"pick_save_video_path", " ", "歌词视频.mp4"},
                      SaveNameCase{"pick_save_video_path", "line\nbreak", "line\nbreak.mp4"}));

TEST(Dialogs, FilterMatchingAndTheDefaultExtension) {
  EXPECT_TRUE(matches_filter("Song.MP3", {"mp3", "wav"}));
  EXPECT_TRUE(matches_filter("a.WaV", {"mp3", "wav"}));
  // The dot is required: a file named just "mp3" has no extension. Nor is a longer ending such as
  // "mp3x" a match.
  EXPECT_FALSE(matches_filter("mp3", {"mp3"}));
  EXPECT_FALSE(matches_filter("a.mp3x", {"mp3"}));
  EXPECT_EQ(with_default_extension("/x/name", {"mid", "midi"}), "/x/name.mid");
  // Any existing extension is left alone here, unlike the proposed name, where "x.flac" becomes
  // "x.flac.mp3".
  EXPECT_EQ(with_default_extension("/x/name.flac", {"mp3"}), "/x/name.flac");
}

// A Linux file name may hold any bytes; the answer is text all the same,
// each invalid sequence replaced by U+FFFD, never a failed command.
TEST(DialogAnswers, NamesThatAreNoUtf8AreAnsweredAsText) {
  struct Case {
    const char* command;
    std::vector<std::string> chosen;
    OJson expected;
  };
  // Three invalid sequences: FF can never start a character, C3 lacks its second byte because "("
  // follows, and E2 82 is a three-byte character cut short. Each becomes one U+FFFD (EF BF BD), E2
  // 82 together counting as one, and the "(" survives.
  const std::string bad = "/m/\xFF\xC3(\xE2\x82";
  const std::string text = "/m/\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD";
  // The last row mixes a valid name with a bad one: the valid name must come back unchanged and in
  // its place.
  const Case cases[] = {
      {"pick_zip_file", {bad + ".zip"}, text + ".zip"},
      {"pick_directory", {bad}, text},
      {"pick_save_audio_path", {bad + ".mp3"}, text + ".mp3"},
      {"pick_audio_files", {"/m/ok.mp3", bad + ".wav"}, OJson({"/m/ok.mp3", text + ".wav"})},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.dialogs->answer = c.chosen;
    EXPECT_EQ(f.call(c.command, Json{{"suggestedName", "x"}}), c.expected) << c.command;
  }
}

}  // namespace
}  // namespace korval::dialogs
