// Preview clips cut by the real ffmpeg and by stand-in programs (one that
// records its arguments, one that hangs, one that floods its pipes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/process.h"
#include "tracks/clip_mark.h"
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

// Drives generate_previews through a command harness, with the music, the program folder and the
// output all under one temporary folder. A test that writes an executable bin/ffmpeg gets that
// script run in place of the real one; a test that writes none gets the copy on PATH. The program
// is looked up at each call, so a script may be written after SetUp.
class PreviewClips : public ::testing::Test {
 protected:
  TempDir tmp;
  // Both paths are built from tmp, and members are initialised in the order they are declared, so
  // tmp has to stay above them.
  fs::path music = tmp / "music";
  fs::path program_dir = tmp / "bin";
  std::unique_ptr<testing::CommandHarness> harness;

  void SetUp() override { start(TrackCommandOptions{}); }

  // Builds a new harness and drops the one before it, along with the events that one recorded. A
  // test that needs other time limits calls this again before its first generate.
  void start(TrackCommandOptions options) {
    CommandBindings b;
    bind_track_commands(b, options);
    CommandContext ctx;
    ctx.resource_dir = program_dir;
    harness = std::make_unique<testing::CommandHarness>(std::move(b), ctx);
  }

  // Fills in only the arguments a test leaves out: the music folder, start 0, length 1 second. The
  // arguments are taken by value, so the defaults never reach the caller's object.
  CommandResult generate(Json args) {
    if (!args.contains("folderPath")) args["folderPath"] = music.string();
    if (!args.contains("startSec")) args["startSec"] = 0;
    if (!args.contains("durationSec")) args["durationSec"] = 1;
    return *harness->call("generate_previews", args);
  }
  std::vector<OJson> events() const { return harness->events().payloads("preview-done"); }

  // A real MP3 a stand-in ffmpeg copies to its output.
  fs::path real_clip() {
    const fs::path clip = tmp / "real.mp3";
    if (!fs::exists(clip)) make_tone(clip, 1);
    return clip;
  }
  // A stand-in's line that copies the real MP3 to its last argument, "file:" taken off.
  std::string copy_clip_to_output() {
    // The loop runs through all the arguments and leaves the final one in `last`; cp would take
    // "file:" as part of the name, so it is cut off. The tone is made while this string is built,
    // before any script runs.
    return "for a in \"$@\"; do last=$a; done; cp '" + real_clip().string() + "' \"${last#file:}\"";
  }
  // Directory order is unspecified, hence the sort. Names starting with a dot are listed too, so a
  // temporary file left behind makes the comparison fail.
  std::vector<std::string> files_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Rows come in the order a.flac, a.wav, broken.mp3, deep/z.ogg. The file that is no audio fails on
// its own row, and the one after it is still cut.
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
  // a.flac and a.wav share a stem: each gets a clip of its own.
  EXPECT_EQ(results[0].dump(), OJson({{"index", 0},
                                      {"file_name", "a.flac"},
                                      {"preview_path", clip_a},
                                      {"success", true},
                                      {"error", nullptr}})
                                   .dump());
  EXPECT_EQ(results[1]["file_name"], "a.wav");
  EXPECT_EQ(results[1]["preview_path"], (music / "_previews" / "a (2).mp3").string());
  // The mark is worked out from the music folder and the source, so it tells which of the two
  // sources named "a" a clip belongs to, which the clip's name alone does not.
  EXPECT_EQ(read_clip_mark(clip_a), clip_mark(music, music / "a.flac"));
  EXPECT_EQ(read_clip_mark(music / "_previews" / "a (2).mp3"), clip_mark(music, music / "a.wav"));
  EXPECT_EQ(results[2]["file_name"], "broken.mp3");
  EXPECT_EQ(results[2]["success"], false);
  EXPECT_EQ(results[2]["preview_path"], "");
  // The head of ffmpeg's report, 200 characters, untrimmed: mostly its banner.
  const std::string error = results[2]["error"];
  EXPECT_TRUE(error.starts_with("ffmpeg version")) << error;
  EXPECT_EQ(error.size(), 200u);
  EXPECT_EQ(results[3]["preview_path"], (music / "_previews" / "z.mp3").string());
  // One event for each row, the failed one included, with the same content and in the same order
  // as the answer.
  EXPECT_EQ(events(), std::vector<OJson>(results.begin(), results.end()));
  EXPECT_GT(fs::file_size(clip_a), 1000u);
  // Whole-number division accepts 1000 to 1099 ms, as an MP3 holds whole frames and may run
  // slightly past the second asked for.
  EXPECT_EQ(mp3_length_ms(clip_a).value_or(0) / 100, 10);
  // Nothing but the clips: no temporary left.
  EXPECT_EQ(files_in(music / "_previews"), (std::vector<std::string>{"a (2).mp3", "a.mp3", "z.mp3"}));

  // A second run replaces the program's own clips, under the same names.
  CommandResult again = generate({{"startSec", 0}, {"durationSec", 2}});
  ASSERT_TRUE(again.is_ok()) << again.error();
  EXPECT_EQ(again.value()[1]["preview_path"], (music / "_previews" / "a (2).mp3").string());
  EXPECT_EQ(files_in(music / "_previews"), (std::vector<std::string>{"a (2).mp3", "a.mp3", "z.mp3"}));
  // Now 2000 to 2099 ms: the clip was really cut again, not merely left in place under its old
  // name.
  EXPECT_EQ(mp3_length_ms(clip_a).value_or(0) / 100, 20);
}

// Clips and their folder are the user's files: new ones get what the umask
// gives, a clip cut again keeps the mode its owner gave it (real ffmpeg).
TEST_F(PreviewClips, ClipsAndTheirFolderGetTheModesOfFilesTheUserMade) {
  make_tone(music / "a.wav", 2);
  // With mask 022 the folder should get 0755 and the clip 0644; with 077 they should get 0700 and
  // 0600.
  for (mode_t mask : {022, 077}) {
    SCOPED_TRACE(mask);
    // The mask is printed in decimal, giving clips-18 and clips-63. Each round needs a folder of
    // its own, since only a newly made folder and clip show what the umask gives.
    const fs::path out = tmp / ("clips-" + std::to_string(mask));
    // The umask belongs to the whole process, so it is put back right after the call and before
    // any assertion can leave the test early.
    const mode_t old_mask = ::umask(mask);
    CommandResult made = generate({{"outputDir", out.string()}});
    ::umask(old_mask);
    ASSERT_TRUE(made.is_ok()) << made.error();
    ASSERT_TRUE(made.value()[0]["success"].get<bool>()) << made.value().dump();
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u & ~mask);
    ASSERT_EQ(::stat((out / "a.mp3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

    ::chmod((out / "a.mp3").c_str(), 0644);
    const mode_t again_mask = ::umask(mask);
    CommandResult again = generate({{"outputDir", out.string()}});
    ::umask(again_mask);
    ASSERT_TRUE(again.is_ok()) << again.error();
    EXPECT_EQ(again.value()[0]["preview_path"], (out / "a.mp3").string());
    ASSERT_EQ(::stat((out / "a.mp3").c_str(), &st), 0);
    // The round with mask 077 is the telling one: a file newly made there would get 0600, so 0644
    // can only have been carried over from the clip being replaced.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

// song1.flac and song1.mp3 would both become song1.mp3, a name already held by an unmarked song.
// They move on to "(2)" and "(3)" instead.
TEST_F(PreviewClips, NeverReplacesAFileItDidNotWrite) {
  // The user's full song lies where its clip would go; two sources share its stem.
  make_tone(music / "song1.flac", 3);
  make_tone(music / "song1.mp3", 3);
  make_tone(music / "_previews" / "song1.mp3", 5);
  const std::string users_song = read_file(music / "_previews" / "song1.mp3");

  // The second round finds its own marked clips under those names and must reuse them; numbering
  // past them would give "(4)" and "(5)".
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CommandResult r = generate({{"startSec", 0}, {"durationSec", 1}});
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(r.value()[0]["preview_path"], (music / "_previews" / "song1 (2).mp3").string());
    EXPECT_EQ(r.value()[1]["preview_path"], (music / "_previews" / "song1 (3).mp3").string());
    EXPECT_EQ(read_file(music / "_previews" / "song1.mp3"), users_song);
    // Three names also show that _previews is not walked for sources although it lies inside the
    // music folder: the song in it would otherwise have got a clip of its own.
    EXPECT_EQ(files_in(music / "_previews"),
              (std::vector<std::string>{"song1 (2).mp3", "song1 (3).mp3", "song1.mp3"}));
  }

  // Clearing the page deletes the clips, never the song, listed or not.
  CommandBindings b;
  bind_track_commands(b);
  testing::CommandHarness deleter(std::move(b));
  Json files = Json::array();
  for (const char* name : {"song1.mp3", "song1 (2).mp3", "song1 (3).mp3"})
    files.push_back((music / "_previews" / name).string());
  CommandResult deleted =
      *deleter.call("delete_clip_files", {{"dir", (music / "_previews").string()}, {"files", files}});
  ASSERT_TRUE(deleted.is_ok()) << deleted.error();
  // Three files are listed and the folder holding them is named as well, yet the count is 2: each
  // marked clip counts once, and the unmarked song is passed over.
  EXPECT_EQ(deleted.value(), 2);
  EXPECT_EQ(files_in(music / "_previews"), std::vector<std::string>{"song1.mp3"});
  EXPECT_EQ(read_file(music / "_previews" / "song1.mp3"), users_song);
}

// Three sources meet a start of 30 seconds. The 40-second one has 10 seconds left to play; the
// 0.5-second WAV is refused from its length, which the message names; the raw AAC is refused only
// once its clip turns out to hold nothing. The command itself still succeeds.
TEST_F(PreviewClips, ClipsWithNothingToPlayFailOnTheirOwnRow) {
  make_tone(music / "a-long.wav", 40);
  make_tone(music / "b-one-shot.wav", 0.5);
  // Raw AAC: its length cannot be read beforehand, only that of the clip.
  make_tone(music / "c-one-shot.aac", 0.5, {"-c:a", "aac", "-f", "adts"});
  CommandResult r = generate({{"startSec", 30}, {"durationSec", 30}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const OJson& results = r.value();
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(results[1]["success"], false);
  EXPECT_EQ(results[1]["error"], "起始时间 30 秒超出音频长度（0.5 秒），无法生成试听");
  EXPECT_EQ(results[1]["preview_path"], "");
  EXPECT_EQ(results[2]["success"], false);
  EXPECT_EQ(results[2]["error"], "剪辑中没有可播放的音频（起始时间可能超出音频长度）");
  EXPECT_EQ(events(), std::vector<OJson>(results.begin(), results.end()));
  // Only the clip that plays is written; ffprobe reads it.
  EXPECT_EQ(files_in(music / "_previews"), std::vector<std::string>{"a-long.mp3"});
  // csv=p=0 makes ffprobe print the bare number, which std::stod can read.
  auto probe = platform::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                      "csv=p=0", (music / "_previews" / "a-long.mp3").string()});
  ASSERT_TRUE(probe && probe->exit_code == 0);
  // 30 seconds were asked for, but the source ends at 40, so 40 - 30 = 10 are left.
  EXPECT_NEAR(std::stod(probe->out), 10.0, 0.2);

  // A length of zero is likewise reported on the rows and does not fail the command.
  r = generate({{"startSec", 0}, {"durationSec", 0}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  for (const auto& result : r.value()) EXPECT_EQ(result["error"], "剪辑时长为 0 秒，无法生成试听");
}

// The length check reads the file that was opened and checked, not its name
// again: a name turned into a pipe afterwards would hold the check until a
// writer came.
TEST_F(PreviewClips, TheLengthIsReadFromTheFileOpenedNotItsNameAgain) {
  const fs::path song = music / "song.wav";
  make_tone(song, 0.5);
  // Opened while the name still leads to the WAV; the open descriptor stays with that file
  // whatever the name is given to later.
  auto held = platform::HeldInput::open(song.string());
  ASSERT_TRUE(held) << held.error();
  // mkfifo refuses a name that exists, so the pipe is made under another name and renamed over the
  // song.
  const fs::path pipe = music / ".pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::rename(pipe.c_str(), song.c_str()), 0);
  // A length that could not be read becomes 0 and misses the 500 ms by far more than the 30
  // allowed.
  EXPECT_NEAR(audio_length_ms(*held, song).value_or(0), 500, 30);
  // Asked by name, the same function meets the pipe and must answer with no length instead of
  // waiting for a writer.
  EXPECT_EQ(audio_length_ms(song), std::nullopt);
}

// The source is a single letter, so no length can be read from it and the run goes ahead in spite
// of the huge start; a source of known length would be refused before ffmpeg ran.
TEST_F(PreviewClips, ExactArgumentLineAndOutputFolder) {
  tmp.write("music/Song One.mp3", "x");
  // Arguments are recorded one to a line and appended, so a second run would add to the record.
  // That is why the file is removed before the next generate.
  write_script(program_dir / "ffmpeg", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                           (tmp / "args.txt").string() + "\"\n" + copy_clip_to_output());
  // 4294967295 is the largest start a u32 holds and must reach ffmpeg unchanged. The blanks around
  // the output folder are trimmed, and its missing parent "out" is created along with it.
  CommandResult r = generate({{"startSec", 4294967295u},
                              {"durationSec", 30},
                              {"outputDir", "  " + (tmp / "out/clips").string() + "  "}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const fs::path clip = tmp / "out" / "clips" / "Song One.mp3";
  EXPECT_TRUE(fs::is_directory(tmp / "out" / "clips"));
  const std::string args = read_file(tmp / "args.txt");
  // ffmpeg reports its progress, and reads the song through the descriptor
  // the program opened and checked.
  const std::string progress = "-progress\npipe:1\n-nostats\n-y\n-i\nfile:/proc/self/fd/";
  ASSERT_EQ(args.substr(0, progress.size()), progress);
  // The descriptor's number can differ from run to run, so the text up to it is compared first and
  // the comparison resumes after the end of that line.
  const std::string after_input = args.substr(args.find('\n', progress.size()) + 1);
  const std::string head = "-ss\n4294967295\n-t\n30\n-q:a\n6\n-map\na\n-metadata\nKORVAL_PREVIEW=" +
                           clip_mark(music, music / "Song One.mp3") + "\n";
  EXPECT_EQ(after_input.substr(0, head.size()), head);
  // Written beside the clip under a temporary name, then put in place.
  const std::string output = after_input.substr(head.size());
  EXPECT_TRUE(output.starts_with("file:" + (tmp / "out" / "clips" / ".Song One.mp3.korval-").string()))
      << output;
  // The part between ".korval-" and the ending is left unchecked. The ending matters because
  // ffmpeg picks the output format from it.
  EXPECT_TRUE(output.ends_with(".mp3\n")) << output;
  EXPECT_EQ(r.value()[0]["preview_path"], clip.string());
  EXPECT_EQ(read_file(clip), read_file(real_clip()));

  // A blank output folder means the "_previews" sub-folder.
  fs::remove(tmp / "args.txt");
  // U+3000 is the ideographic space; it counts as blank just like the ASCII one.
  ASSERT_TRUE(generate({{"outputDir", " \u3000 "}}).is_ok());
  EXPECT_TRUE(fs::is_directory(music / "_previews"));
  EXPECT_NE(
      read_file(tmp / "args.txt").find("file:" + (music / "_previews" / ".Song One.mp3.korval-").string()),
      std::string::npos);
}

TEST_F(PreviewClips, OutputsAreAbsolutePathsOfLocalFiles) {
  // A name with a leading dash would look like an option if it reached ffmpeg as a bare relative
  // path.
  tmp.write("-music/a.mp3", "x");
  // Argument 6 is the input: -progress, pipe:1, -nostats, -y and -i come before it. Five pairs
  // follow (-ss, -t, -q:a, -map, -metadata), filling 7 to 16, so the output is 17. The braces are
  // needed, as the shell reads $17 as $1 followed by a 7. An option added to the command line
  // shifts both numbers.
  write_script(program_dir / "ffmpeg", "printf '%s|%s' \"$6\" \"${17}\" > \"" + (tmp / "io.txt").string() +
                                           "\"\n" + copy_clip_to_output());
  const fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process; it is put back before the first assertion.
  fs::current_path(tmp.path());
  // A relative folder: its clips would land wherever the program runs.
  CommandResult relative = generate({{"folderPath", "-music"}});
  // The music folder may be relative as long as the output folder is absolute.
  CommandResult chosen = generate({{"folderPath", "-music"}, {"outputDir", (tmp / "clips").string()}});
  fs::current_path(old_cwd);
  EXPECT_EQ(relative.error(), "输出目录必须是完整的绝对路径：-music/_previews");
  EXPECT_EQ(generate({{"folderPath", (tmp / "-music").string()}, {"outputDir", "clips"}}).error(),
            "输出目录必须是完整的绝对路径：clips");
  ASSERT_TRUE(chosen.is_ok()) << chosen.error();
  const std::string io = read_file(tmp / "io.txt");
  EXPECT_TRUE(io.starts_with("file:/proc/self/fd/")) << io;
  EXPECT_NE(io.find("|file:" + (tmp / "clips" / ".a.mp3.korval-").string()), std::string::npos) << io;
  EXPECT_EQ(chosen.value()[0]["preview_path"], (tmp / "clips" / "a.mp3").string());
}

// The byte FF occurs in no valid UTF-8, so the name cannot be given as text: the row carries an
// empty file name, and the clip falls back to "track".
TEST_F(PreviewClips, SourceNamesThatAreNotText) {
  tmp.write("music/\xFF.wav", "x");
  // The input is a path under /proc/self/fd, where "self" is cat, so this reads the song only if
  // the descriptor is inherited through the shell down to cat.
  write_script(program_dir / "ffmpeg",
               "cat \"${6#file:}\" > \"" + (tmp / "input.txt").string() + "\"\n" + copy_clip_to_output());
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()[0]["file_name"], "");
  EXPECT_EQ(r.value()[0]["preview_path"], (music / "_previews" / "track.mp3").string());
  // ffmpeg reads the very file, whatever bytes its name holds.
  EXPECT_EQ(read_file(tmp / "input.txt"), "x");
}

TEST_F(PreviewClips, FailuresBeforeTheFirstClipSendNoEvent) {
  TempDir empty_path;
  // An empty folder as PATH keeps an installed ffmpeg from being found, so the first call has no
  // program at all.
  testing::EnvGuard path("PATH", empty_path.path().string());
  tmp.write("music/a.mp3", "x");
  EXPECT_EQ(generate({}).error(), "ffmpeg 未找到：" + (program_dir / "ffmpeg").string());

  // A script that does nothing is enough to get past the lookup; the next two calls then fail on
  // the folders, before any clip is cut.
  write_script(program_dir / "ffmpeg", "exit 0");
  EXPECT_EQ(generate({{"folderPath", (tmp / "nothing").string()}}).error(), "文件夹内未找到音频文件");
  // A plain file stands where a parent folder is needed, so creating the output folder fails with
  // ENOTDIR, number 20.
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
  // Nothing lies in the program folder, so this copy is the only candidate. A failed row, rather
  // than the "not found" error of the whole command, shows that it was found and run.
  write_script(other / "ffmpeg", "exit 3");
  testing::EnvGuard path("PATH", other.path().string());
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()[0]["success"], false);
}

TEST_F(PreviewClips, AProgramThatCannotStart) {
  tmp.write("music/a.mp3", "x");
  // Written without permission to execute: the file is found but cannot be started. That is
  // reported on the row, and no other ffmpeg is tried in its place.
  tmp.write("bin/ffmpeg", "not a program");
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()[0]["error"], "Permission denied (os error 13)");
  EXPECT_EQ(r.value()[0]["success"], false);
}

TEST_F(PreviewClips, AHungRunIsEndedAndTheNextFileStillCut) {
  // The first value is the limit that ends a hung run. It has to be far below the script's
  // 60-second sleep, yet long enough for the second file's copy to finish.
  start(TrackCommandOptions{300ms, 5s});
  tmp.write("music/a.mp3", "hang");
  tmp.write("music/b.mp3", "x");
  // Hangs on the first file only (told by what it reads), after starting to write its clip.
  write_script(program_dir / "ffmpeg",
               "last=\"\"; for a in \"$@\"; do last=\"${a#file:}\"; done\n"
               "case \"$(cat \"${6#file:}\")\" in hang) echo partial > \"$last\"; sleep 60;; esac\n" +
                   copy_clip_to_output());
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()[0]["error"], "ffmpeg 运行超时，已终止");
  // The hung run had already written "partial" to its temporary output; the listing shows that
  // this was removed and no clip put in its place.
  EXPECT_EQ(files_in(music / "_previews"), std::vector<std::string>{"b.mp3"});
  EXPECT_EQ(r.value()[1]["success"], true);
  EXPECT_EQ(events().size(), 2u);
}

// Each stream carries 4,000,000 bytes, far more than a pipe holds. A program that writes to a full
// pipe blocks, so the run ends only if both are drained while it is still going.
TEST_F(PreviewClips, AFloodOfOutputDoesNotStallTheRun) {
  tmp.write("music/a.mp3", "x");
  write_script(program_dir / "ffmpeg",
               "yes 'ééé' | head -c 4000000 >&2\n"
               "yes 'out' | head -c 4000000\n"
               "exit 1");
  CommandResult r = generate({});
  ASSERT_TRUE(r.is_ok()) << r.error();
  std::string expected;
  // Each line is 4 characters but 7 bytes, so 50 lines make 200 characters in 350 bytes: the
  // report is cut by characters, not bytes, and no "é" is split.
  for (int i = 0; i < 50; ++i) expected += "ééé\n";
  EXPECT_EQ(r.value()[0]["error"], expected);
}

// Runs delete_clip_files on real MP3s, since whether a file may go depends on the mark inside it
// as well as on its name.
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

// A clip as the program writes it: an MP3 with the program's mark.
fs::path program_clip(const fs::path& path, const std::vector<std::string>& format = {}) {
  // The value matches no source on purpose: deletion asks whether the mark is there, not which
  // song it stands for. Further format options come last, next to the output.
  std::vector<std::string> extra = {"-metadata", std::string(kClipMarkKey) + "=0123456789abcdef"};
  extra.insert(extra.end(), format.begin(), format.end());
  make_tone(path, 0.2, extra);
  return path;
}

TEST_F(ClipDeletion, OnlyThePreviewFolderIsEmptiedOfClips) {
  // Upper case on purpose: the folder's name is matched without regard to case.
  const fs::path dir = tmp / "x" / "_PREVIEWS";
  program_clip(dir / "a.mp3");
  // Without "-f mp3" ffmpeg would go by the ending and write a real WAV. The ending in capitals
  // must still count as a clip's.
  program_clip(dir / "b.WAV", {"-f", "mp3"});
  program_clip(dir / "sub" / "c.mp3");
  program_clip(tmp / "x" / "clips" / "e.mp3");
  make_tone(dir / "users-song.mp3", 0.2);  // the user's own, without the mark
  tmp.write("x/_PREVIEWS/cover.jpg", "x");
  tmp.write("x/_PREVIEWS/d.flac", "x");
  fs::create_directory(dir / "folder.mp3");
  fs::create_symlink(tmp / "x" / "clips" / "e.mp3", dir / "link.mp3");

  // The folder holds a marked clip, but its name is not that of a preview folder, so nothing in it
  // is deleted.
  EXPECT_EQ(remove({{"dir", (tmp / "x" / "clips").string()}, {"files", Json::array()}}).value(), 0);
  EXPECT_TRUE(fs::exists(tmp / "x" / "clips" / "e.mp3"));

  // Blanks and a trailing slash around the folder are tolerated. The two deleted are a.mp3 and
  // b.WAV; the marked clip in "sub" stays, as sub-folders are not entered.
  EXPECT_EQ(remove({{"dir", "  " + dir.string() + "/ "}, {"files", Json::array()}}).value(), 2);
  EXPECT_FALSE(fs::exists(dir / "a.mp3"));
  EXPECT_FALSE(fs::exists(dir / "b.WAV"));
  // symlink_status looks at the link itself, whereas a plain exists would follow it to its target.
  for (const char* kept : {"users-song.mp3", "cover.jpg", "d.flac", "sub/c.mp3", "folder.mp3", "link.mp3"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
  EXPECT_TRUE(fs::exists(tmp / "x" / "clips" / "e.mp3"));
}

TEST_F(ClipDeletion, ListedFilesOnceEachAndOnlyClipsTheProgramWrote) {
  auto clip = program_clip(tmp / "p" / "_previews" / "a.mp3");
  auto notes = tmp.write("p/notes.txt", "keep me");
  auto other = program_clip(tmp / "p" / "song.mp3");
  auto users = tmp / "p" / "users.mp3";
  make_tone(users, 0.2);
  // Only two entries lead to a deletion: a.mp3, listed twice and lying in the named folder too but
  // counted once, and song.mp3, which may go although it lies outside _previews. Blank entries, a
  // missing file and a folder are passed over without an error.
  Json files = {clip.string(),
                " " + clip.string(),
                "",
                "   ",
                notes.string(),
                (tmp / "missing.mp3").string(),
                (tmp / "p").string(),
                other.string(),
                users.string()};
  EXPECT_EQ(remove({{"dir", (tmp / "p" / "_previews").string()}, {"files", files}}).value(), 2);
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(notes));  // not a clip, whatever the page lists
  EXPECT_TRUE(fs::exists(users));  // not written by the program
  // A folder left out, given as null or not existing, and a listed file that is already gone, all
  // answer 0 and not an error.
  EXPECT_EQ(remove({{"files", Json::array({(tmp / "missing.mp3").string()})}}).value(), 0);
  EXPECT_EQ(remove({{"dir", nullptr}, {"files", Json::array()}}).value(), 0);
  EXPECT_EQ(remove({{"dir", (tmp / "nope" / "_previews").string()}, {"files", Json::array()}}).value(), 0);
}

TEST_F(ClipDeletion, ANulInAListedPathLeavesTheFileItNames) {
  // "notes.txt\0.mp3" passed the clip check on its ending, and the system
  // read it as "notes.txt": the notes were deleted and 1 answered.
  auto notes = tmp.write("p/important-notes.txt", "keep me");
  // The NUL is added as a one-character string because a literal would end at it when appended.
  const std::string nul_path = notes.string() + std::string(1, '\0') + ".mp3";
  // The second case hides the NUL in the folder: the text ends in the preview folder's name, while
  // the system would stop reading at "p".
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
  auto first = program_clip(tmp / "a" / "first.mp3");
  auto locked = program_clip(tmp / "b" / "locked.mp3");
  // Deleting a file needs write permission on its folder, not on the file, so the folder is what
  // gets locked.
  fs::permissions(tmp / "b", fs::perms::owner_read | fs::perms::owner_exec);
  CommandResult r = remove({{"files", {first.string(), locked.string()}}});
  // Given back before the checks, as the temporary folder could not be cleared while "b" is
  // locked.
  fs::permissions(tmp / "b", fs::perms::owner_all);
  EXPECT_EQ(r.error(), "删除失败 " + locked.string() + ": Permission denied (os error 13)");
  // The files are handled in the order listed, and a later failure does not bring back what was
  // already deleted.
  EXPECT_FALSE(fs::exists(first));
}

// Runs check_ffmpeg with an isolated home and an empty folder as PATH, so the only candidates are
// those a test puts in place.
class CheckFfmpeg : public ::testing::Test {
 protected:
  testing::IsolatedHome home;
  TempDir bin;
  TempDir empty_path;
  // Takes its value from empty_path, which therefore has to be declared first.
  testing::EnvGuard path{"PATH", empty_path.path().string()};

  // The short limit lets a stuck candidate end quickly; the real ffmpeg
  // gets a generous one, as a busy machine may take a second to start it.
  CommandResult check(std::chrono::milliseconds version_limit = 500ms) {
    CommandBindings b;
    bind_track_commands(b, TrackCommandOptions{1s, version_limit});
    CommandContext ctx;
    ctx.resource_dir = bin.path();
    // A new harness for each call, so one check hands nothing on to the next within the same test.
    testing::CommandHarness harness(std::move(b), ctx);
    return *harness.call("check_ffmpeg");
  }
};

TEST_F(CheckFfmpeg, RealFfmpegOnPath) {
  // Replaces the fixture's empty PATH; the program folder and the home hold no ffmpeg here, so the
  // search goes on to the system's copy.
  testing::EnvGuard real_path("PATH", "/usr/bin:/bin");
  CommandResult r = check(30s);
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_TRUE(r.value().get<std::string>().starts_with("ffmpeg version ")) << r.value();
}

TEST_F(CheckFfmpeg, FirstLineOfTheFirstCandidateThatRuns) {
  // The output starts with a line break, so its first line is empty and is given as it is. No
  // output at all, as in the next case, answers "ffmpeg" instead.
  write_script(bin / "ffmpeg", "printf '\\nsecond line\\n'");
  EXPECT_EQ(check().value(), "");
  write_script(bin / "ffmpeg", "true");
  EXPECT_EQ(check().value(), "ffmpeg");
  // A Windows line ending is taken off whole, so no carriage return is left after "v1".
  write_script(bin / "ffmpeg", "printf 'v1\\r\\nv2'");
  EXPECT_EQ(check().value(), "v1");
  // A failing or hung program beside ours gives way to the user's copy.
  write_script(home.data_home() / "korval-studio" / "ffmpeg" / "ffmpeg", "echo \"user copy $1\"");
  write_script(bin / "ffmpeg", "exit 1");
  // The script echoes its first argument, which also shows that the program is asked with
  // -version.
  EXPECT_EQ(check().value(), "user copy -version");
  // Sleeps far beyond the 500 ms limit, so the check has to give up on it and go on to the next
  // candidate.
  write_script(bin / "ffmpeg", "sleep 30");
  EXPECT_EQ(check().value(), "user copy -version");
}

TEST_F(CheckFfmpeg, NoneFound) {
  EXPECT_EQ(check().error(), "未检测到 ffmpeg，批量生成试听功能不可用。请安装 ffmpeg 并确保其在 PATH 中。");
}

}  // namespace
}  // namespace korval::tracks
