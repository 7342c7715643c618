// The recording files, the mux and the picture export: real ffmpeg on media
// it made itself (checked with ffprobe and by sampling pixels), and a
// stand-in ffmpeg beside the program for argument lines and failures.
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "../tracks/track_fixtures.h"
#include "lyric_fixture.h"
#include "lyric_video/lyric_video_commands.h"
#include "lyric_video/pre_encode.h"
#include "lyric_video/recording_files.h"
#include "lyric_video/video_export.h"
#include "platform/directory.h"
#include "platform/process.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

using lyric_video::picture_filter_script;

std::string read_all(const fs::path& p) { return read_file(p); }

class LyricExport : public LyricFixture {
 protected:
  fs::path song = home.dir() / "song.wav";
  fs::path output = home.dir() / "out" / "video.mp4";

  // A stand-in ffmpeg that logs each run's arguments in one write, after a
  // "--run--" line (`per_argument` rewrites each argument first), fails the
  // run whose kind $FAIL names, and writes its kind to its output.
  void put_kind_logging_ffmpeg(const fs::path& log, const std::string& per_argument = {}) {
    write_script(app / "ffmpeg",
                 "lines=--run--\nfor a in \"$@\"; do " + per_argument +
                     "lines=\"$lines\n$a\"; done\nprintf '%s\\n' \"$lines\" >> '" + log.string() +
                     "'\nfor a in \"$@\"; do last=$a; done\ncase \" $* \" in *' pipe:0 '*) "
                     "kind=early;; *' -map 0:a:0 '*) kind=song;; *' -c copy '*) kind=both;; *' "
                     "copy '*) kind=copy;; *) kind=full;; esac\n[ $kind = \"$FAIL\" ] && exit 1\n"
                     "[ $kind = early ] && cat > /dev/null\nprintf %s $kind > \"${last#file:}\"\n");
  }

  // An issued recording holding the bytes of `made`, sent as the page does:
  // 64 KiB chunks, as raw blobs; `named_song` and the storyboard `clips` are
  // named at the start.
  std::string record(const fs::path& made, const std::string& named_song = {}, const Json& clips = nullptr) {
    Json open_args = Json::object();
    if (!named_song.empty()) open_args["audioPath"] = named_song;
    if (!clips.is_null()) open_args["clips"] = clips;
    CommandResult opened = call("lyric_export_open", open_args);
    EXPECT_TRUE(opened.is_ok()) << opened.error();
    const std::string path = opened.value().get<std::string>();
    const std::string bytes = read_all(made);
    for (std::size_t at = 0; at < bytes.size(); at += 65536) {
      Payload p = Payload::from_json({{"path", path}, {"data", Json::object({{"$korvalBlob", 0u}})}});
      const std::string chunk = bytes.substr(at, 65536);
      p.blobs.emplace_back(chunk.begin(), chunk.end());
      auto written = harness->call("lyric_export_write", std::move(p));
      EXPECT_TRUE(written && written->is_ok());
    }
    return path;
  }

  // The page's own recorder: MJPEG frames in Matroska, 1280 x 720 at 30
  // frames per second, black with a white box in the middle.
  fs::path lyric_layer(double seconds, const std::string& name = "layer.mkv",
                       const std::vector<std::string>& codec = {"-c:v", "mjpeg", "-q:v", "3", "-f",
                                                                "matroska"}) {
    const fs::path made = home.dir() / "made" / name;
    std::vector<std::string> extra = {"-vf", "drawbox=x=560:y=300:w=160:h=120:color=white:t=fill"};
    extra.insert(extra.end(), codec.begin(), codec.end());
    make_media(made, {"color=c=black:s=1280x720:r=30:d=" + std::to_string(seconds)}, extra);
    return made;
  }

  Json files(const std::string& recording) const {
    return {{"webmPath", recording}, {"audioPath", song.string()}, {"outputPath", output.string()}};
  }

  // A stand-in ffmpeg beside the program: logs its arguments one per line
  // (an input it was handed open by the file it is), keeps a copy of the
  // filter script, then runs `then`.
  void stand_in_ffmpeg(const std::string& then) {
    write_script(
        app / "ffmpeg",
        "for a in \"$@\"; do case $a in file:/proc/self/fd/*) a=\"file:$(readlink \"${a#file:}\")\";; esac; "
        "printf '%s\\n' \"$a\" >> '" +
            (app / "args.log").string() +
            "'; done\nprev=\nfor a in \"$@\"; do if [ \"$prev\" = -filter_complex_script ]; "
            "then cat \"$a\" > '" +
            (app / "script.copy").string() + "'; fi; prev=$a; done\n" + then);
  }
  std::vector<std::string> logged_args() const {
    std::vector<std::string> out;
    std::ifstream in(app / "args.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The logged arguments of each run, for stand-ins that log a "--run--"
  // line before each run's arguments.
  std::vector<std::vector<std::string>> logged_runs() const {
    std::vector<std::vector<std::string>> runs;
    for (const auto& line : logged_args()) {
      if (line == "--run--")
        runs.emplace_back();
      else if (!runs.empty())
        runs.back().push_back(line);
      else
        ADD_FAILURE() << "arguments logged before any run: " << line;
    }
    return runs;
  }
};

// The video file the early encode of `recording` writes.
fs::path early_video(const std::string& recording) {
  const fs::path rec(recording);
  return rec.parent_path() / (rec.stem().string() + "-video.mp4");
}

void expect_mp4(const fs::path& file, double seconds, int width = 1280, int height = 720) {
  const Json probe = probe_media(file);
  ASSERT_EQ(probe["streams"].size(), 2u) << probe.dump();
  const Json& video = probe["streams"][0];
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], width);
  EXPECT_EQ(video["height"], height);
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["r_frame_rate"], "30/1");
  EXPECT_EQ(probe["streams"][1]["codec_name"], "aac");
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), seconds, 0.15);
}

TEST_F(LyricExport, RecordingsLiveInAPrivateFolderAndOnlyIssuedPathsAreWritten) {
  CommandResult opened = call("lyric_export_open");
  ASSERT_TRUE(opened.is_ok()) << opened.error();
  const fs::path path = opened.value().get<std::string>();
  EXPECT_TRUE(path.filename().string().starts_with("korval-lyric-"));
  EXPECT_EQ(path.extension(), ".webm");
  EXPECT_EQ(platform::permission_bits(path.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(path), 0u);

  // Number lists and raw blobs append in order; an empty chunk changes nothing.
  ASSERT_TRUE(call("lyric_export_write", {{"path", path.string()}, {"data", {65, 66}}}).is_ok());
  Payload blob = Payload::from_json({{"path", path.string()}, {"data", Json::object({{"$korvalBlob", 0u}})}});
  blob.blobs.push_back({0, 255, 67});
  ASSERT_TRUE(harness->call("lyric_export_write", std::move(blob))->is_ok());
  ASSERT_TRUE(call("lyric_export_write", {{"path", path.string()}, {"data", Json::array()}}).is_ok());
  EXPECT_EQ(read_all(path), std::string("AB\0\xff"
                                        "C",
                                        5));

  // Paths never issued are refused and left as they were, whatever they name.
  const fs::path victim = file("notes.txt", "keep");
  for (const fs::path& other : {victim, path.parent_path() / "korval-lyric-1.webm", home.dir() / "new.webm",
                                fs::path(path.string() + "/../" + path.filename().string())}) {
    SCOPED_TRACE(other.string());
    EXPECT_EQ(error_of("lyric_export_write", {{"path", other.string()}, {"data", {1}}}),
              "只能写入本次导出创建的录制文件");
  }
  EXPECT_EQ(read_all(victim), "keep");
  EXPECT_FALSE(fs::exists(home.dir() / "new.webm"));
  EXPECT_FALSE(fs::exists(path.parent_path() / "korval-lyric-1.webm"));
}

// The same pieces posted to the local file server reach the recording
// through the command's streamed form, as their bytes arrive.
TEST_F(LyricExport, StreamedPiecesGoToAnIssuedRecordingOnly) {
  CommandBindings bindings;
  lyric_video::bind_lyric_video_commands(bindings);
  const StreamOpener* open = bindings.find_stream("lyric_export_write");
  ASSERT_NE(open, nullptr);
  const fs::path victim = file("notes.txt", "keep");
  auto refused = (*open)(victim.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "只能写入本次导出创建的录制文件");
  EXPECT_EQ(read_all(victim), "keep");

  CommandResult opened = call("lyric_export_open");
  ASSERT_TRUE(opened.is_ok()) << opened.error();
  const std::string path = opened.value().get<std::string>();
  auto sink = (*open)(path);
  ASSERT_TRUE(sink) << sink.error();
  ASSERT_TRUE((*sink)->write("AB"));
  // Written as it comes, before the body is whole.
  EXPECT_EQ(read_all(path), "AB");
  ASSERT_TRUE((*sink)->write(std::string("\0C", 2)));
  ASSERT_TRUE((*sink)->finish());
  EXPECT_EQ(read_all(path), std::string("AB\0C", 4));
}

TEST_F(LyricExport, MuxesTheRecordingWithTheSong) {
  make_tone(song, 4);
  struct Case {
    const char* name;
    double seconds;
    std::vector<std::string> codec;
    int width, height;
  };
  // VP8 is slow to make: that recording is small.
  const std::vector<Case> cases = {
      {"the page's own recorder: MJPEG in Matroska",
       3,
       {"-c:v", "mjpeg", "-q:v", "3", "-f", "matroska"},
       1280,
       720},
      {"a media recorder's WebM",
       2,
       {"-s", "320x180", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "16", "-b:v", "300k", "-f",
        "webm"},
       320,
       180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An existing output is replaced.
    file("out/video.mp4", "old");
    const std::string recording = record(lyric_layer(c.seconds, "layer", c.codec));
    CommandResult r = call("lyric_video_mux", files(recording));
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_TRUE(r.value().is_null());
    expect_mp4(output, c.seconds, c.width, c.height);
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_FALSE(fs::exists(early_video(recording)));
  }
}

TEST_F(LyricExport, MuxFailuresKeepTheRecording) {
  make_tone(song, 2);
  const std::string recording = record(lyric_layer(1));
  file("blocker", "a regular file");
  struct Case {
    const char* name;
    Json args;
  };
  const std::vector<Case> cases = {
      {"a recording without pictures",
       {{"webmPath", song.string()}, {"audioPath", song.string()}, {"outputPath", output.string()}}},
      {"an output folder that cannot be made (a file stands in the way)",
       {{"webmPath", recording},
        {"audioPath", song.string()},
        {"outputPath", (home.dir() / "blocker" / "v.mp4").string()}}},
      {"a song that is a pipe nobody writes to",
       {{"webmPath", recording},
        {"audioPath", home.dir().fifo("song.pipe").string()},
        {"outputPath", output.string()}}},
      {"a song that is not audio",
       {{"webmPath", recording},
        {"audioPath", file("song.txt", "words").string()},
        {"outputPath", output.string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = error_of("lyric_video_mux", c.args);
    ASSERT_TRUE(error.starts_with("导出失败：")) << error;
    EXPECT_GT(error.size(), std::string("导出失败：").size());
  }
  EXPECT_TRUE(fs::exists(recording));
  EXPECT_TRUE(fs::exists(song));
}

TEST_F(LyricExport, ArgumentLinesOfBothExports) {
  // Writes a byte to the last argument, its "file:" taken off.
  stand_in_ffmpeg("for a in \"$@\"; do last=$a; done; printf v > \"${last#file:}\"");
  fs::create_directories(output.parent_path());
  file("song.wav", "RIFF");
  const fs::path recording = file("rec.webm", "x");
  const std::string footage = file("v/a b.mp4", "x").string();
  ASSERT_TRUE(call("lyric_video_mux", files(recording.string())).is_ok());
  std::vector<std::string> mux = {"-progress", "pipe:1",
                                  "-nostats",  "-y",
                                  "-i",        "file:" + recording.string(),
                                  "-i",        "file:" + song.string(),
                                  "-map",      "0:v:0",
                                  "-map",      "1:a:0",
                                  "-c:v",      "libx264",
                                  "-preset",   "veryfast",
                                  "-crf",      "20",
                                  "-pix_fmt",  "yuv420p",
                                  "-c:a",      "aac",
                                  "-b:a",      "192k",
                                  "-shortest", "-movflags",
                                  "+faststart"};
  auto logged_mux = logged_args();
  ASSERT_EQ(logged_mux.size(), mux.size() + 1);
  EXPECT_EQ(std::vector<std::string>(logged_mux.begin(), logged_mux.end() - 1), mux);
  // The video is written to a new file beside the output, then put in its place.
  const std::string temp_argument = logged_mux.back();
  EXPECT_TRUE(temp_argument.starts_with("file:" + (output.parent_path() / ".video.mp4.korval-").string()))
      << temp_argument;
  EXPECT_TRUE(temp_argument.ends_with(".mp4"));
  EXPECT_EQ(read_all(output), "v");
  EXPECT_FALSE(fs::exists(temp_argument.substr(5)));
  // Only recordings this run issued are deleted after an export.
  EXPECT_TRUE(fs::exists(recording));

  fs::remove(app / "args.log");
  Json clips = Json::array({{{"path", footage}, {"inPoint", 2}, {"duration", 3}, {"sourceDuration", 8}},
                            Json::array({"", 0, 1.5, 0})});  // an array in field order
  Json args = files(recording.string());
  args["clips"] = clips;
  ASSERT_TRUE(call("lyric_picture_export", args).is_ok());
  std::vector<std::string> picture = {"-progress",
                                      "pipe:1",
                                      "-nostats",
                                      "-y",
                                      "-i",
                                      "file:" + footage,
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "color=c=black:s=1280x720:r=30:d=1.500",
                                      "-i",
                                      "file:" + recording.string(),
                                      "-i",
                                      "file:" + song.string(),
                                      "-filter_complex_script"};
  auto logged = logged_args();
  ASSERT_GT(logged.size(), picture.size() + 1);
  EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + picture.size()), picture);
  const fs::path script = logged[picture.size()];
  EXPECT_EQ(script.filename().string().rfind("korval-edit-", 0), 0u);
  EXPECT_EQ(script.extension(), ".txt");
  std::vector<std::string> rest = {"-map", "[out]", "-map", "3:a:0"};
  rest.insert(rest.end(), mux.begin() + 12, mux.end());
  EXPECT_EQ(std::vector<std::string>(logged.begin() + picture.size() + 1, logged.end() - 1), rest);
  EXPECT_TRUE(logged.back().starts_with("file:" + (output.parent_path() / ".video.mp4.korval-").string()));
  // The script was written in a private folder, which is gone after the run.
  EXPECT_EQ(read_all(app / "script.copy"),
            picture_filter_script(std::vector<PictureExportClip>{{footage, 3, 2, 8}, {"", 1.5, 0, 0}}));
  EXPECT_FALSE(fs::exists(script.parent_path()));
}

TEST_F(LyricExport, TheVideoIsEncodedWhileWrittenAndTheMuxCopiesIt) {
  file("song.wav", "RIFF");
  fs::create_directories(output.parent_path());
  struct Case {
    const char* name;
    const char* failing;  // which of the stand-in's runs fails
    const char* made_by;  // which run wrote the output
  };
  const std::vector<Case> cases = {
      {"the early encode succeeds: its video is copied", "none", "copy"},
      {"the early encode fails: the recording is encoded as before", "early", "full"},
      {"copying the early video fails: the same", "copy", "full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logs each run's arguments after a "--run--" line; the early encode
    // reads all of its input; each run writes its kind to its output.
    const fs::path log = app / "args.log";
    fs::remove(log);
    write_script(app / "ffmpeg", "printf '%s\\n' --run-- >> '" + log.string() + "'\nfor a in \"$@\"; do " +
                                     kHeldInputAsContent + "printf '%s\\n' \"$a\" >> '" + log.string() +
                                     "'; last=$a; done\ncase \" $* \" in *' pipe:0 '*) kind=early;; *' copy "
                                     "'*) kind=copy;; *) kind=full;; esac\n[ $kind = " +
                                     c.failing +
                                     " ] && exit 1\n[ $kind = early ] && cat > /dev/null\nprintf %s $kind > "
                                     "\"${last#file:}\"\n");
    const std::string recording = record(file("layer.bin", std::string(200000, 'f')));
    // What the mux of the recording reads through its input, first bytes.
    const std::string recorded = read_all(recording).substr(0, 32);
    ASSERT_TRUE(call("lyric_video_mux", files(recording)).is_ok());
    EXPECT_EQ(read_all(output), c.made_by);

    const std::vector<std::vector<std::string>> runs = logged_runs();
    ASSERT_GE(runs.size(), 2u);
    const std::string video = early_video(recording).string();
    EXPECT_EQ(runs[0], (std::vector<std::string>{
                           "-progress", "pipe:1",  "-nostats", "-nostdin",     "-y",    "-f",
                           "matroska",  "-i",      "pipe:0",   "-map",         "0:v:0", "-c:v",
                           "libx264",   "-preset", "veryfast", "-crf",         "20",    "-pix_fmt",
                           "yuv420p",   "-f",      "mp4",      "file:" + video}));
    const std::string temp = "file:" + (output.parent_path() / ".video.mp4.korval-").string();
    if (std::string(c.failing) != "early") {
      // The song is the one the program opened: its input is read through that.
      std::vector<std::string> copy = {
          "-progress", "pipe:1", "-nostats", "-y",   "-i",        "file:" + video, "-i",
          "held:RIFF", "-map",   "0:v:0",    "-map", "1:a:0",     "-c:v",          "copy",
          "-c:a",      "aac",    "-b:a",     "192k", "-shortest", "-movflags",     "+faststart"};
      ASSERT_EQ(runs[1].size(), copy.size() + 1);
      EXPECT_EQ(std::vector<std::string>(runs[1].begin(), runs[1].end() - 1), copy);
      EXPECT_TRUE(runs[1].back().starts_with(temp)) << runs[1].back();
    }
    // The mux of today, from the recording.
    const auto& full = runs.back();
    if (std::string(c.made_by) == "full") {
      ASSERT_EQ(full.size(), 28u);
      EXPECT_EQ(std::vector<std::string>(full.begin(), full.begin() + 3),
                (std::vector<std::string>{"-progress", "pipe:1", "-nostats"}));
      EXPECT_EQ(full[5], "held:" + recorded);
      EXPECT_EQ(full[13], "libx264");
    }
    EXPECT_EQ(runs.size(), std::string(c.failing) == "none" || std::string(c.failing) == "early" ? 2u : 3u);
    // Nothing of the early encode is left.
    EXPECT_FALSE(fs::exists(video));
    EXPECT_FALSE(fs::exists(recording));
  }
}

TEST_F(LyricExport, ASongNamedAtTheStartIsCopiedIntoTheVideo) {
  // The song is longer than the recording: the video ends with the recording.
  make_tone(song, 4);
  const std::string recording = record(lyric_layer(3), song.string());
  const fs::path rec(recording);
  fs::create_directories(output.parent_path());
  CommandResult r = call("lyric_video_mux", files(recording));
  ASSERT_TRUE(r.is_ok()) << r.error();
  expect_mp4(output, 3);
  // The recording's folder holds nothing of this export any more.
  for (const auto& entry : fs::directory_iterator(rec.parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(rec.stem().string())) << entry.path();
}

TEST_F(LyricExport, TheSongNamedAtTheStartIsEncodedThenAndCopied) {
  fs::create_directories(output.parent_path());
  struct Case {
    const char* name;
    const char* failing;  // which of the stand-in's runs fails
    bool rewrite_song;    // the song file changes after the start
    bool other_song;      // the mux names another song
    const char* made_by;  // which run wrote the output
  };
  const std::vector<Case> cases = {
      {"both early encodes succeed: both are copied", "none", false, false, "both"},
      {"the song's early encode fails: the song is encoded at the mux", "song", false, false, "copy"},
      {"the song changed since its encode began: it is encoded again", "none", true, false, "copy"},
      {"the mux names another song: that one is encoded", "none", false, true, "copy"},
      {"copying both fails: the song is encoded at the mux", "both", false, false, "copy"},
  };
  const fs::path log = app / "args.log";
  // The early runs go at once: each logs its arguments in one write.
  put_kind_logging_ffmpeg(log, kHeldInputAsContent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    ::setenv("FAIL", c.failing, 1);
    file("song.wav", "RIFF one");
    const fs::path other = file("other.wav", "RIFF two");
    const std::string recording = record(file("layer.bin", std::string(200000, 'f')), song.string());
    const fs::path rec(recording);
    const fs::path early_song = rec.parent_path() / (rec.stem().string() + "-song.m4a");
    if (c.rewrite_song) file("song.wav", "RIFF one, changed");
    Json args = files(recording);
    if (c.other_song) args["audioPath"] = other.string();
    ASSERT_TRUE(call("lyric_video_mux", args).is_ok());
    EXPECT_EQ(read_all(output), c.made_by);

    const std::vector<std::vector<std::string>> runs = logged_runs();
    const auto run_with = [&](const std::string& arg) -> const std::vector<std::string>* {
      for (const auto& run : runs)
        if (std::find(run.begin(), run.end(), arg) != run.end()) return &run;
      return nullptr;
    };
    // The song's early run; when the mux names another song it is ended at
    // once, and may be gone before it logged anything.
    const auto* song_run = run_with("0:a:0");
    if (!c.other_song) {
      ASSERT_NE(song_run, nullptr);
    }
    if (song_run) {
      // It reads the song named at the start. Rewritten in place, the file
      // is truncated and then written, so the run may read the old bytes,
      // none, part of the new ones or all of them.
      ASSERT_EQ(song_run->size(), 13u);
      if (c.rewrite_song)
        EXPECT_TRUE(std::string("held:RIFF one, changed").starts_with((*song_run)[3])) << (*song_run)[3];
      else
        EXPECT_EQ((*song_run)[3], "held:RIFF one");
      std::vector<std::string> rest = *song_run;
      rest[3] = "song";
      EXPECT_EQ(rest,
                (std::vector<std::string>{"-nostdin", "-y", "-i", "song", "-map", "0:a:0", "-c:a", "aac",
                                          "-b:a", "192k", "-f", "mp4", "file:" + early_song.string()}));
    }
    // The copy of both is the one run with a bare "-c".
    const auto* both_run = run_with("-c");
    if (std::string(c.made_by) == "both" || std::string(c.failing) == "both") {
      ASSERT_NE(both_run, nullptr);
      const std::vector<std::string> both = {"-progress", "pipe:1",
                                             "-nostats",  "-y",
                                             "-i",        "file:" + early_video(recording).string(),
                                             "-i",        "file:" + early_song.string(),
                                             "-map",      "0:v:0",
                                             "-map",      "1:a:0",
                                             "-c",        "copy",
                                             "-shortest", "-movflags",
                                             "+faststart"};
      ASSERT_EQ(both_run->size(), both.size() + 1);
      EXPECT_EQ(std::vector<std::string>(both_run->begin(), both_run->end() - 1), both);
    } else {
      // No copy of both: the song encoded at the mux is the one it names.
      EXPECT_EQ(both_run, nullptr);
      ASSERT_GE(runs.back().size(), 8u);
      EXPECT_EQ(runs.back()[7], "held:" + read_all(c.other_song ? other : song));
    }
    // Nothing of the early encodes is left.
    EXPECT_FALSE(fs::exists(early_song));
    EXPECT_FALSE(fs::exists(early_video(recording)));
  }
  ::unsetenv("FAIL");
}

TEST_F(LyricExport, AnAbandonedRecordingLeavesNoEarlyVideo) {
  make_tone(song, 3);
  const fs::path layer = lyric_layer(3);
  const std::string half = read_all(layer).substr(0, fs::file_size(layer) / 2);
  const auto gone = [](const std::string& video) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!fs::exists(video) && processes_naming(video).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };

  // Given up by the page, which then exports with footage instead.
  const std::string recording = record(file("half.mkv", half));
  const std::string video = early_video(recording).string();
  EXPECT_TRUE(fs::exists(video));
  Json picture = files(recording);
  picture["clips"] = Json::array();
  EXPECT_EQ(error_of("lyric_picture_export", picture), "没有分镜可以导出");
  EXPECT_FALSE(fs::exists(video));
  EXPECT_TRUE(gone(video));

  // Left without new bytes: stopped by itself; the mux then encodes the recording.
  const std::string idle = *lyric_video::open_recording();
  const std::string idle_video = early_video(idle).string();
  lyric_video::start_pre_encode(platform::find_on_path("ffmpeg"), idle,
                                {std::chrono::seconds(60), std::chrono::milliseconds(300)});
  ASSERT_TRUE(lyric_video::append_to_recording(idle, half));
  lyric_video::pre_encode_appended(idle, half.size());
  EXPECT_TRUE(gone(idle_video));
  const std::string rest = read_all(layer).substr(half.size());
  ASSERT_TRUE(lyric_video::append_to_recording(idle, rest));
  lyric_video::pre_encode_appended(idle, rest.size());
  EXPECT_FALSE(lyric_video::finish_pre_encode(idle).video.has_value());
  fs::create_directories(output.parent_path());
  ASSERT_TRUE(call("lyric_video_mux", files(idle)).is_ok());
  expect_mp4(output, 3);
}

TEST_F(LyricExport, FailuresThroughAStandInFfmpeg) {
  // 299 wide characters, a byte that is no UTF-8, 99 more and a line end:
  // the last 400 characters, the invalid byte replaced.
  std::string noise;
  for (int i = 0; i < 500; ++i) noise += "误";
  noise += "\xff";
  for (int i = 0; i < 99; ++i) noise += "尾";
  noise += "\n";
  std::string tail;
  for (int i = 0; i < 299; ++i) tail += "误";
  tail += "\xEF\xBF\xBD";
  for (int i = 0; i < 99; ++i) tail += "尾";
  tail += "\n";
  const fs::path noise_file = file("noise.txt", noise);
  fs::create_directories(output.parent_path());
  stand_in_ffmpeg("cat '" + noise_file.string() + "' >&2\nexit 1");
  file("song.wav", "RIFF");
  const std::string recording = record(file("layer.bin", "frames"));
  Json picture = files(recording);
  picture["clips"] = Json::array({{{"path", ""}, {"inPoint", 0}, {"duration", 1}, {"sourceDuration", 0}}});
  EXPECT_EQ(error_of("lyric_video_mux", files(recording)), "导出失败：" + tail);
  // The picture export shows 500 characters: here all of the last 600 but 100 of the first kind.
  std::string long_tail;
  for (int i = 0; i < 399; ++i) long_tail += "误";
  long_tail += tail.substr(299 * 3);
  EXPECT_EQ(error_of("lyric_picture_export", picture), "导出失败：" + long_tail);
  EXPECT_TRUE(fs::exists(recording));

  // A program that cannot be started: the system's words, and the picture export's prefix.
  fs::permissions(app / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(error_of("lyric_video_mux", files(recording)), "Permission denied (os error 13)");
  EXPECT_EQ(error_of("lyric_picture_export", picture), "无法启动 ffmpeg：Permission denied (os error 13)");
  // None beside the program and none on PATH.
  fs::remove(app / "ffmpeg");
  EnvGuard path{"PATH", bin.string()};
  EXPECT_EQ(error_of("lyric_video_mux", files(recording)), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of("lyric_picture_export", picture),
            "无法启动 ffmpeg：No such file or directory (os error 2)");
  picture["clips"] = Json::array();
  EXPECT_EQ(error_of("lyric_picture_export", picture), "没有分镜可以导出");
  EXPECT_TRUE(fs::exists(recording));
}

TEST_F(LyricExport, AnOutputThatIsAnInputIsRefused) {
  make_tone(song, 2);
  const std::string recording = record(lyric_layer(1));
  const fs::path footage = home.dir() / "footage.mp4";
  make_media(footage, {"color=c=red:s=320x180:r=25:d=1"}, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  fs::create_symlink(song, home.dir() / "song-link.mp4");
  fs::create_hard_link(song, home.dir() / "song-hard.mp4");
  const std::string song_bytes = read_all(song);
  const std::string footage_bytes = read_all(footage);
  Json clips =
      Json::array({{{"path", footage.string()}, {"inPoint", 0}, {"duration", 1}, {"sourceDuration", 1}}});
  struct Case {
    const char* command;
    fs::path output;
    std::string named;  // the input named in the text
  };
  const std::vector<Case> cases = {
      {"lyric_video_mux", song, song.string()},
      {"lyric_video_mux", home.dir() / "song-link.mp4", song.string()},
      {"lyric_video_mux", home.dir() / "song-hard.mp4", song.string()},
      {"lyric_video_mux", recording, recording},
      {"lyric_picture_export", footage, footage.string()},
      {"lyric_picture_export", home.dir() / "." / "song-link.mp4", song.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " onto " + c.output.string());
    Json args = {{"webmPath", recording}, {"audioPath", song.string()}, {"outputPath", c.output.string()}};
    args["clips"] = clips;
    EXPECT_EQ(error_of(c.command, args),
              "导出失败：保存位置是导出要读取的文件（" + c.named + "），请另选文件名");
  }
  EXPECT_EQ(read_all(song), song_bytes);
  EXPECT_EQ(read_all(footage), footage_bytes);
  EXPECT_TRUE(fs::exists(recording));
  EXPECT_TRUE(fs::is_symlink(home.dir() / "song-link.mp4"));
}

TEST_F(LyricExport, OutputsAreAbsolutePathsOfLocalFiles) {
  make_tone(song, 1);
  const std::string recording = record(lyric_layer(1));
  const fs::path old_cwd = fs::current_path();
  fs::create_directories(home.dir() / "cwd");
  fs::current_path(home.dir() / "cwd");
  // "-version" answered success and wrote nothing; an address sent the video
  // to that host; "tee:" wrote two files elsewhere.
  for (const std::string output : {"-version", "http://127.0.0.1:9/upload.mp4", "tee:/tmp/a.mp4|/tmp/b.mp4",
                                   "video.mp4", "file:video.mp4"}) {
    SCOPED_TRACE(output);
    Json args = {{"webmPath", recording}, {"audioPath", song.string()}, {"outputPath", output}};
    EXPECT_EQ(error_of("lyric_video_mux", args), "导出失败：输出路径必须是完整的绝对路径：" + output);
    args["clips"] = Json::array({{{"path", ""}, {"inPoint", 0}, {"duration", 1}, {"sourceDuration", 0}}});
    EXPECT_EQ(error_of("lyric_picture_export", args), "导出失败：输出路径必须是完整的绝对路径：" + output);
  }
  fs::current_path(old_cwd);
  EXPECT_TRUE(fs::is_empty(home.dir() / "cwd"));
  EXPECT_TRUE(fs::exists(recording));
}

TEST_F(LyricExport, AFailedExportLeavesTheOldVideoWhole) {
  make_tone(song, 2);
  fs::create_directories(output.parent_path());
  make_media(output, {"testsrc=s=320x180:r=25:d=1"}, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const std::string old_bytes = read_all(output);
  const std::string recording = record(lyric_layer(1));
  // A recording without pictures: ffmpeg fails after it has started writing.
  Json args = {{"webmPath", song.string()}, {"audioPath", song.string()}, {"outputPath", output.string()}};
  EXPECT_TRUE(error_of("lyric_video_mux", args).starts_with("导出失败："));
  args["clips"] = Json::array({{{"path", file("v.mp4", "not a video").string()},
                                {"inPoint", 0},
                                {"duration", 1},
                                {"sourceDuration", 1}}});
  args["webmPath"] = recording;
  EXPECT_TRUE(error_of("lyric_picture_export", args).starts_with("导出失败："));
  EXPECT_EQ(read_all(output), old_bytes);
  EXPECT_EQ(probe_media(output)["streams"].size(), 1u);
  // Nothing but the video in its folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(output.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"video.mp4"});
}

TEST_F(LyricExport, RecordingsOpenedAtOnceGetFilesOfTheirOwn) {
  // Twenty at once had one name, and each emptied the file of the others.
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    CommandResult opened = call("lyric_export_open");
    ASSERT_TRUE(opened.is_ok()) << opened.error();
    paths.push_back(opened.value().get<std::string>());
    ASSERT_TRUE(call("lyric_export_write", {{"path", paths.back()}, {"data", {i}}}).is_ok());
  }
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_all(paths[i]), std::string(1, static_cast<char>(i)));
}

TEST_F(LyricExport, AnExportKilledMidWayLeavesTheOldVideoWhole) {
  // A long recording, so that the export is still running when it is killed.
  make_tone(song, 30);
  const fs::path layer = lyric_layer(30);
  const fs::path old_video = home.dir() / "old.mp4";
  make_media(old_video, {"testsrc=s=320x180:r=25:d=1"}, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const std::string old_bytes = read_all(old_video);
  fs::create_directories(output.parent_path());
  const std::string ffmpeg = platform::find_on_path("ffmpeg").string();
  const std::string temp_prefix = ".video.mp4.korval-";
  const std::string export_runner = export_runner_program();

  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "kill -9" : "SIGTERM");
    fs::copy_file(old_video, output, fs::copy_options::overwrite_existing);
    const pid_t runner = ::fork();
    if (runner == 0) {
      ::execl(export_runner.c_str(), export_runner.c_str(), ffmpeg.c_str(), layer.c_str(), song.c_str(),
              output.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(runner, 0);
    // Killed once ffmpeg has begun to write.
    const std::string temp_name = temp_prefix + std::to_string(runner) + "-";
    fs::path temp;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (temp.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(output.parent_path())) {
        std::error_code ec;
        if (e.path().filename().string().starts_with(temp_name) && fs::file_size(e.path(), ec) > 0)
          temp = e.path();
      }
      if (temp.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(temp.empty()) << "ffmpeg never began to write";
    ::kill(runner, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_all(output), old_bytes);
    EXPECT_EQ(probe_media(output)["streams"].size(), 1u);

    // The ffmpeg it started is ended here if it outlived its parent.
    for (pid_t orphan : processes_naming(temp.string())) ::kill(orphan, SIGKILL);
    while (!processes_naming(temp.string()).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(read_all(output), old_bytes);

    // The next export to that video removes what the killed one left.
    ASSERT_TRUE(fs::exists(temp));
    const std::string recording = record(lyric_layer(1));
    ASSERT_TRUE(call("lyric_video_mux", files(recording)).is_ok());
    EXPECT_FALSE(fs::exists(temp));
    expect_mp4(output, 1);
  }
}

TEST(PictureFilterScript, BuildsOneStatementPerClipThenJoinsAndKeysTheLyrics) {
  const std::string shape =
      "scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,setsar=1,fps=30,format=yuv420p";
  // Two clips: ten seconds of source from 2 s for 3 s, then 1.5 s of black.
  EXPECT_EQ(
      picture_filter_script({{"/a.mp4", 3, 2, 8}, {"", 1.5, 0, 0}}),
      "[0:v]trim=start=2.000:duration=3.000,setpts=PTS-STARTPTS," + shape +
          "[v0];[1:v]scale=1280:720,setsar=1,fps=30,format=yuv420p[v1];[v0][v1]concat=n=2:v=1:a=0[base];"
          "[2:v]fps=30,scale=1280:720,colorkey=0x000000:0.10:0.08[lyr];[base][lyr]overlay=0:0:format=auto["
          "out]");

  struct Case {
    const char* name;
    PictureExportClip clip;  // path, duration, inPoint, sourceDuration
    std::string statement;
  };
  const std::vector<Case> cases = {
      {"a very short clip plays 0.2 s", {"/a.mp4", 0.05, 0, 5}, "[0:v]trim=start=0.000:duration=0.200,"},
      {"a source 0.05 s short is not looped",
       {"/a.mp4", 3, 1, 3.05},
       "[0:v]trim=start=1.000:duration=3.000,"},
      {"a source 0.1 s short is looped",
       {"/a.mp4", 3, 1, 2.9},
       "[0:v]trim=start=1.000:duration=2.900,setpts=PTS-STARTPTS,loop=loop=-1:size=32767,trim=duration=3."
       "000,"},
      {"a negative in point starts at 0", {"/a.mp4", 2, -4, 5}, "[0:v]trim=start=0.000:duration=2.000,"},
      {"an in point of minus zero", {"/a.mp4", 2, -0.0, 5}, "[0:v]trim=start=0.000:duration=2.000,"},
      {"a path of white space is black",
       {"   ", 2, 1, 5},
       "[0:v]scale=1280:720,setsar=1,fps=30,format=yuv420p[v0];"},
      {"a full-width space is white space too", {"\u3000", 2, 1, 5}, "[0:v]scale=1280:720,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = picture_filter_script({c.clip});
    EXPECT_EQ(script.rfind(c.statement, 0), 0u) << script;
    // One clip: the recording is input 1.
    EXPECT_NE(script.find("[v0]concat=n=1:v=1:a=0[base];[1:v]fps=30"), std::string::npos) << script;
    EXPECT_EQ(script.find('\n'), std::string::npos);
  }
  EXPECT_EQ(lyric_video::seconds_text(-0.0), "0.000");
  EXPECT_EQ(lyric_video::seconds_text(2), "2.000");
  EXPECT_EQ(lyric_video::seconds_text(0.0005), "0.001");
}

TEST_F(LyricExport, PictureExportLaysTheKeyedLyricsOverFootageAndBlack) {
  make_tone(song, 4);
  fs::create_directories(output.parent_path());
  // One second of red source, stretched over two by looping, then a black second.
  const fs::path red = home.dir() / "red.mp4";
  make_media(red, {"color=c=red:s=640x360:r=25:d=1"}, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const Json clips =
      Json::array({{{"path", red.string()}, {"inPoint", 0}, {"duration", 2}, {"sourceDuration", 1}},
                   {{"path", ""}, {"inPoint", 0}, {"duration", 1}, {"sourceDuration", 0}}});
  // The storyboard and the song named at the start: composed and encoded
  // while the layer is written, then copied.
  const std::string recording = record(lyric_layer(3), song.string(), clips);
  Json args = files(recording);
  args["clips"] = clips;
  CommandResult r = call("lyric_picture_export", args);
  ASSERT_TRUE(r.is_ok()) << r.error();
  expect_mp4(output, 3);
  EXPECT_FALSE(fs::exists(recording));

  struct Sample {
    double at;
    int x, y;
    std::array<int, 3> rgb;
  };
  const std::vector<Sample> samples = {
      {0.5, 100, 100, {255, 0, 0}},      // footage where the lyric layer is black
      {1.6, 1180, 650, {255, 0, 0}},     // the looped second
      {0.5, 640, 360, {255, 255, 255}},  // the lyric layer's white
      {2.5, 100, 100, {0, 0, 0}},        // the black clip
      {2.5, 640, 360, {255, 255, 255}},
  };
  for (const auto& s : samples) {
    SCOPED_TRACE(::testing::Message() << s.at << " s at " << s.x << "," << s.y);
    auto rgb = pixel_at(output, s.at, s.x, s.y);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], s.rgb[i], 40);
  }

  // The same storyboard composed only at the export (nothing named at the
  // start) makes the same video: its streams, their frames and lengths.
  const fs::path early_made = home.dir() / "early.mp4";
  fs::rename(output, early_made);
  args["webmPath"] = record(lyric_layer(3));
  r = call("lyric_picture_export", args);
  ASSERT_TRUE(r.is_ok()) << r.error();
  const Json early_probe = probe_media(early_made);
  const Json late_probe = probe_media(output);
  ASSERT_EQ(early_probe["streams"].size(), late_probe["streams"].size());
  for (std::size_t i = 0; i < late_probe["streams"].size(); ++i) {
    SCOPED_TRACE(i);
    for (const char* key :
         {"codec_name", "nb_frames", "duration", "width", "height", "pix_fmt", "sample_rate"})
      EXPECT_EQ(early_probe["streams"][i].value(key, Json()), late_probe["streams"][i].value(key, Json()))
          << key;
  }
  EXPECT_EQ(early_probe["format"]["duration"], late_probe["format"]["duration"]);

  // An existing output (the video just made) is replaced: the save dialog
  // asked already, and ffmpeg never gets to ask in English.
  args["webmPath"] = record(lyric_layer(2));
  args["clips"] = Json::array({{{"path", ""}, {"inPoint", 0}, {"duration", 2}, {"sourceDuration", 0}}});
  r = call("lyric_picture_export", args);
  ASSERT_TRUE(r.is_ok()) << r.error();
  expect_mp4(output, 2);
  EXPECT_EQ(pixel_at(output, 0.5, 100, 100)[0], 0);
}

TEST_F(LyricExport, TheStoryboardNamedAtTheStartIsComposedThenAndCopied) {
  fs::create_directories(output.parent_path());
  file("song.wav", "RIFF one");
  const fs::path footage = file("shot.mp4", "shot one");
  const Json clips =
      Json::array({{{"path", footage.string()}, {"inPoint", 0.5}, {"duration", 2}, {"sourceDuration", 4}},
                   {{"path", ""}, {"inPoint", 0}, {"duration", 1}, {"sourceDuration", 0}}});
  Json other_clips = clips;
  other_clips[1]["duration"] = 1.5;
  struct Case {
    const char* name;
    const char* failing;    // which of the stand-in's runs fails
    bool rewrite_footage;   // the footage changes after the start
    bool other_storyboard;  // the export names another storyboard
    bool plain_export;      // the plain export is asked for instead
    const char* made_by;    // which run wrote the output
  };
  const std::vector<Case> cases = {
      {"the early composition and song succeed: both are copied", "none", false, false, false, "both"},
      {"the early composition fails: the storyboard is composed at the export", "early", false, false, false,
       "full"},
      {"the footage changed since: composed again", "none", true, false, false, "full"},
      {"the export names another storyboard: that one is composed", "none", false, true, false, "full"},
      {"the plain export never copies a composed video", "none", false, false, true, "full"},
  };
  const fs::path log = app / "args.log";
  put_kind_logging_ffmpeg(log);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    ::setenv("FAIL", c.failing, 1);
    file("shot.mp4", "shot one");
    const std::string recording = record(file("layer.bin", std::string(200000, 'f')), song.string(), clips);
    const fs::path rec(recording);
    if (c.rewrite_footage) file("shot.mp4", "shot one, changed");
    Json args = files(recording);
    args["clips"] = c.other_storyboard ? other_clips : clips;
    ASSERT_TRUE(call(c.plain_export ? "lyric_video_mux" : "lyric_picture_export", args).is_ok());
    EXPECT_EQ(read_all(output), c.made_by);

    // The early run composes the storyboard under the recording from its
    // pipe, as the export's own filter script does, into the early video.
    const std::vector<std::vector<std::string>> runs = logged_runs();
    const auto early = std::find_if(runs.begin(), runs.end(), [](const auto& run) {
      return std::find(run.begin(), run.end(), "pipe:0") != run.end();
    });
    ASSERT_NE(early, runs.end());
    const std::vector<std::string> head = {"-progress", "pipe:1", "-nostats", "-nostdin", "-y", "-i"};
    EXPECT_EQ(std::vector<std::string>(early->begin(), early->begin() + 6), head);
    const std::vector<std::string> tail = {"-f",
                                           "matroska",
                                           "-i",
                                           "pipe:0",
                                           "-filter_complex_script",
                                           "",
                                           "-map",
                                           "[out]",
                                           "-c:v",
                                           "libx264",
                                           "-preset",
                                           "veryfast",
                                           "-crf",
                                           "20",
                                           "-pix_fmt",
                                           "yuv420p",
                                           "-f",
                                           "mp4",
                                           "file:" + early_video(recording).string()};
    ASSERT_EQ(early->size(), 3 + 4 + 4 + tail.size());
    std::vector<std::string> got(early->begin() + 11, early->end());
    EXPECT_TRUE(got[5].starts_with(rec.parent_path().string())) << got[5];
    got[5] = "";
    EXPECT_EQ(got, tail);
    EXPECT_EQ((*early)[7], "-f");
    EXPECT_EQ((*early)[9], "-i");
    EXPECT_EQ((*early)[10], "color=c=black:s=1280x720:r=30:d=1.000");
    // Nothing of the early encodes is left.
    for (const auto& entry : fs::directory_iterator(rec.parent_path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(rec.stem().string())) << entry.path();
  }
  ::unsetenv("FAIL");
}

}  // namespace
}  // namespace korval::testing
