// Preview clips cut by the real ffmpeg and by stand-in programs (one that
// records its arguments, one that hangs, one that floods its pipes).
#include <gtest/gtest.h>

#include "tracks/track_commands.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "track_fixtures.h"

namespace korval::tracks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_tone;
using testing::read_file;
using testing::TempDir;
using testing::write_script;

class PreviewClips : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path music = tmp / "music";
  fs::path program_dir = tmp / "bin";
  std::unique_ptr<testing::CommandHarness> harness;

  void SetUp() override { start(TrackCommandOptions{}); }

  void start(TrackCommandOptions options) {
    CommandBindings b;
    bind_track_commands(b, options);
    CommandContext ctx;
    ctx.resource_dir = program_dir;
    harness = std::make_unique<testing::CommandHarness>(std::move(b), ctx);
  }

  CommandResult generate(Json args) {
    if (!args.contains("folderPath")) args["folderPath"] = music.string();
    if (!args.contains("startSec")) args["startSec"] = 0;
    if (!args.contains("durationSec")) args["durationSec"] = 1;
    return *harness->call("generate_previews", args);
  }
  std::vector<OJson> events() const { return harness->events().payloads("preview-done"); }
};

TEST_F(PreviewClips, RealFfmpegCutsEachFileAndReportsInOrder) {
  make_tone(music / "a.wav", 3);
  make_tone(music / "a.flac", 3);
  tmp.write("music/broken.mp3", "this is not audio");
  make_tone(music / "deep" / "z.ogg", 2, {"-c:a", "libvorbis"});

  CommandResult r = generate({{"startSec", 1}, {"durationSec", 1}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const OJson& results = r.value();
  ASSERT_EQ(results.size(), 4u);
  const std::string clip_a = (music / "_previews" / "a.mp3").string();
  // a.flac and a.wav share one clip; the later run replaces the earlier.
  EXPECT_EQ(results[0].dump(), OJson({{"index", 0},
                                      {"file_name", "a.flac"},
                                      {"preview_path", clip_a},
                                      {"success", true},
                                      {"error", nullptr}})
                                   .dump());
  EXPECT_EQ(results[1]["file_name"], "a.wav");
  EXPECT_EQ(results[1]["preview_path"], clip_a);
  EXPECT_EQ(results[2]["file_name"], "broken.mp3");
  EXPECT_EQ(results[2]["success"], false);
  EXPECT_EQ(results[2]["preview_path"], "");
  // The head of ffmpeg's report, 200 characters, untrimmed: mostly its banner.
  const std::string error = results[2]["error"];
  EXPECT_TRUE(error.starts_with("ffmpeg version")) << error;
  EXPECT_EQ(error.size(), 200u);
  EXPECT_EQ(results[3]["preview_path"], (music / "_previews" / "z.mp3").string());
  EXPECT_EQ(events(), std::vector<OJson>(results.begin(), results.end()));
  EXPECT_GT(fs::file_size(clip_a), 1000u);
}

TEST_F(PreviewClips, ExactArgumentLineAndOutputFolder) {
  tmp.write("music/Song One.mp3", "x");
  write_script(program_dir / "ffmpeg",
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + (tmp / "args.txt").string() + "\"");
  CommandResult r = generate({{"startSec", 4294967295u},
                              {"durationSec", 30},
                              {"outputDir", "  " + (tmp / "out/clips").string() + "  "}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const std::string clip = (tmp / "out" / "clips" / "Song One.mp3").string();
  EXPECT_TRUE(fs::is_directory(tmp / "out" / "clips"));
  EXPECT_EQ(read_file(tmp / "args.txt"), "-y\n-i\n" + (music / "Song One.mp3").string() +
                                             "\n-ss\n4294967295\n-t\n30\n-q:a\n6\n-map\na\n" + clip + "\n");
  EXPECT_EQ(r.value()[0]["preview_path"], clip);

  // A blank output folder means the "_previews" sub-folder.
  fs::remove(tmp / "args.txt");
  ASSERT_TRUE(generate({{"outputDir", " \u3000 "}}).is_ok());
  EXPECT_TRUE(fs::is_directory(music / "_previews"));
  EXPECT_NE(read_file(tmp / "args.txt").find((music / "_previews" / "Song One.mp3").string()),
            std::string::npos);
}

TEST_F(PreviewClips, RelativePathsCannotReadAsOptions) {
  tmp.write("-music/a.mp3", "x");
  write_script(program_dir / "ffmpeg",
               "printf '%s|%s' \"$3\" \"${12}\" > \"" + (tmp / "io.txt").string() + "\"");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(tmp.path());
  CommandResult r = generate({{"folderPath", "-music"}});
  fs::current_path(old_cwd);
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(read_file(tmp / "io.txt"), "file:-music/a.mp3|file:-music/_previews/a.mp3");
  EXPECT_EQ(r.value()[0]["preview_path"], "-music/_previews/a.mp3");
}

TEST_F(PreviewClips, SourceNamesThatAreNotText) {
  tmp.write("music/\xFF.wav", "x");
  write_script(program_dir / "ffmpeg", "printf '%s' \"$3\" > \"" + (tmp / "input.txt").string() + "\"");
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()[0]["file_name"], "");
  EXPECT_EQ(r.value()[0]["preview_path"], (music / "_previews" / "track.mp3").string());
  // ffmpeg gets the real path, bytes and all.
  EXPECT_EQ(read_file(tmp / "input.txt"), (music / "\xFF.wav").string());
}

TEST_F(PreviewClips, FailuresBeforeTheFirstClipSendNoEvent) {
  TempDir empty_path;
  testing::EnvGuard path("PATH", empty_path.path().string());
  tmp.write("music/a.mp3", "x");
  EXPECT_EQ(generate({}).error(), "ffmpeg 未找到：" + (program_dir / "ffmpeg").string());

  write_script(program_dir / "ffmpeg", "exit 0");
  EXPECT_EQ(generate({{"folderPath", (tmp / "nothing").string()}}).error(), "文件夹内未找到音频文件");
  tmp.write("blocker", "a file where the folder should be");
  EXPECT_EQ(generate({{"outputDir", (tmp / "blocker" / "clips").string()}}).error(),
            "无法创建输出目录：Not a directory (os error 20)");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(
      generate({{"startSec", -1}}).error(),
      "invalid args `startSec` for command `generate_previews`: invalid value: integer `-1`, expected u32");
}

TEST_F(PreviewClips, FfmpegOnPathWhenNoneBesideTheProgram) {
  tmp.write("music/a.mp3", "x");
  TempDir other;
  write_script(other / "ffmpeg", "exit 3");
  testing::EnvGuard path("PATH", other.path().string());
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()[0]["success"], false);
}

TEST_F(PreviewClips, AProgramThatCannotStart) {
  tmp.write("music/a.mp3", "x");
  tmp.write("bin/ffmpeg", "not a program");
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()[0]["error"], "Permission denied (os error 13)");
  EXPECT_EQ(r.value()[0]["success"], false);
}

TEST_F(PreviewClips, AHungRunIsEndedAndTheNextFileStillCut) {
  start(TrackCommandOptions{300ms, 5s});
  tmp.write("music/a.mp3", "x");
  tmp.write("music/b.mp3", "x");
  // Hangs on the first file only, after starting to write its clip.
  write_script(program_dir / "ffmpeg",
               "last=\"\"; for a in \"$@\"; do last=\"$a\"; done\n"
               "case \"$3\" in */a.mp3) echo partial > \"$last\"; sleep 60;; esac\n"
               "echo clip > \"$last\"");
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()[0]["error"], "ffmpeg 运行超时，已终止");
  EXPECT_FALSE(fs::exists(music / "_previews" / "a.mp3"));
  EXPECT_EQ(r.value()[1]["success"], true);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(PreviewClips, AFloodOfOutputDoesNotStallTheRun) {
  tmp.write("music/a.mp3", "x");
  write_script(program_dir / "ffmpeg",
               "yes 'ééé' | head -c 4000000 >&2\n"
               "yes 'out' | head -c 4000000\n"
               "exit 1");
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "ééé\n";
  EXPECT_EQ(r.value()[0]["error"], expected);
}

class ClipDeletion : public ::testing::Test {
 protected:
  TempDir tmp;
  std::unique_ptr<testing::CommandHarness> harness;
  void SetUp() override {
    CommandBindings b;
    bind_track_commands(b);
    harness = std::make_unique<testing::CommandHarness>(std::move(b));
  }
  CommandResult remove(const Json& args) { return *harness->call("delete_clip_files", args); }
};

TEST_F(ClipDeletion, OnlyThePreviewFolderIsEmptiedOfClips) {
  for (const char* f : {"x/_PREVIEWS/a.mp3", "x/_PREVIEWS/b.WAV", "x/_PREVIEWS/cover.jpg",
                        "x/_PREVIEWS/sub/c.mp3", "x/_PREVIEWS/d.flac", "x/clips/e.mp3"})
    tmp.write(f, "x");
  fs::create_directory(tmp / "x" / "_PREVIEWS" / "folder.mp3");
  fs::create_symlink(tmp / "x" / "clips" / "e.mp3", tmp / "x" / "_PREVIEWS" / "link.mp3");

  EXPECT_EQ(remove({{"dir", (tmp / "x" / "clips").string()}, {"files", Json::array()}}).value(), 0);
  EXPECT_TRUE(fs::exists(tmp / "x" / "clips" / "e.mp3"));

  EXPECT_EQ(
      remove({{"dir", "  " + (tmp / "x" / "_PREVIEWS").string() + "/ "}, {"files", Json::array()}}).value(),
      3);
  EXPECT_FALSE(fs::exists(tmp / "x" / "_PREVIEWS" / "a.mp3"));
  EXPECT_FALSE(fs::exists(tmp / "x" / "_PREVIEWS" / "b.WAV"));
  for (const char* kept : {"cover.jpg", "sub/c.mp3", "folder.mp3", "link.mp3"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / "x" / "_PREVIEWS" / kept))) << kept;
  EXPECT_TRUE(fs::exists(tmp / "x" / "clips" / "e.mp3"));
}

TEST_F(ClipDeletion, ListedFilesOnceEachAndOnlyClips) {
  auto clip = tmp.write("p/_previews/a.mp3", "x");
  auto notes = tmp.write("p/notes.txt", "keep me");
  auto other = tmp.write("p/song.flac", "x");
  Json files = {
      clip.string(),        " " + clip.string(), "", "   ", notes.string(), (tmp / "missing.mp3").string(),
      (tmp / "p").string(), other.string()};
  EXPECT_EQ(remove({{"dir", (tmp / "p" / "_previews").string()}, {"files", files}}).value(), 2);
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(notes));  // not a clip, whatever the page lists
  EXPECT_EQ(remove({{"files", Json::array({(tmp / "missing.mp3").string()})}}).value(), 0);
  EXPECT_EQ(remove({{"dir", nullptr}, {"files", Json::array()}}).value(), 0);
  EXPECT_EQ(remove({{"dir", (tmp / "nope" / "_previews").string()}, {"files", Json::array()}}).value(), 0);
}

TEST_F(ClipDeletion, ANulInAListedPathLeavesTheFileItNames) {
  // "notes.txt\0.mp3" passed the clip check on its ending, and the system
  // read it as "notes.txt": the notes were deleted and 1 answered.
  auto notes = tmp.write("p/important-notes.txt", "keep me");
  const std::string nul_path = notes.string() + std::string(1, '\0') + ".mp3";
  for (const Json& args : {Json{{"files", Json::array({nul_path})}},
                           Json{{"dir", (tmp / "p").string() + std::string(1, '\0') + "/_PREVIEWS"},
                                {"files", Json::array()}}}) {
    CommandResult r = remove(args);
    EXPECT_FALSE(r.is_ok());
    EXPECT_NE(r.error().find("含有空字符"), std::string::npos) << r.error();
  }
  EXPECT_EQ(testing::read_file(notes), "keep me");
}

TEST_F(ClipDeletion, AListedClipThatCannotBeDeletedStopsTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  auto first = tmp.write("a/first.mp3", "x");
  auto locked = tmp.write("b/locked.mp3", "x");
  fs::permissions(tmp / "b", fs::perms::owner_read | fs::perms::owner_exec);
  CommandResult r = remove({{"files", {first.string(), locked.string()}}});
  fs::permissions(tmp / "b", fs::perms::owner_all);
  EXPECT_EQ(r.error(), "删除失败 " + locked.string() + ": Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(first));
}

class CheckFfmpeg : public ::testing::Test {
 protected:
  testing::IsolatedHome home;
  TempDir bin;
  TempDir empty_path;
  testing::EnvGuard path{"PATH", empty_path.path().string()};

  // The short limit lets a stuck candidate end quickly; the real ffmpeg
  // gets a generous one, as a busy machine may take a second to start it.
  CommandResult check(std::chrono::milliseconds version_limit = 500ms) {
    CommandBindings b;
    bind_track_commands(b, TrackCommandOptions{1s, version_limit});
    CommandContext ctx;
    ctx.resource_dir = bin.path();
    testing::CommandHarness harness(std::move(b), ctx);
    return *harness.call("check_ffmpeg");
  }
};

TEST_F(CheckFfmpeg, RealFfmpegOnPath) {
  testing::EnvGuard real_path("PATH", "/usr/bin:/bin");
  CommandResult r = check(30s);
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(r.value().get<std::string>().starts_with("ffmpeg version ")) << r.value();
}

TEST_F(CheckFfmpeg, FirstLineOfTheFirstCandidateThatRuns) {
  write_script(bin / "ffmpeg", "printf '\\nsecond line\\n'");
  EXPECT_EQ(check().value(), "");
  write_script(bin / "ffmpeg", "true");
  EXPECT_EQ(check().value(), "ffmpeg");
  write_script(bin / "ffmpeg", "printf 'v1\\r\\nv2'");
  EXPECT_EQ(check().value(), "v1");
  // A failing or hung program beside ours gives way to the user's copy.
  write_script(home.data_home() / "korval-studio" / "ffmpeg" / "ffmpeg", "echo \"user copy $1\"");
  write_script(bin / "ffmpeg", "exit 1");
  EXPECT_EQ(check().value(), "user copy -version");
  write_script(bin / "ffmpeg", "sleep 30");
  EXPECT_EQ(check().value(), "user copy -version");
}

TEST_F(CheckFfmpeg, NoneFound) {
  EXPECT_EQ(check().error(), "未检测到 ffmpeg，批量生成试听功能不可用。请安装 ffmpeg 并确保其在 PATH 中。");
}

}  // namespace
}  // namespace korval::tracks
