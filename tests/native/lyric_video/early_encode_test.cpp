// The bounds of the early encode (the recording's video, and the song,
// encoded while the page draws): an ffmpeg that stops taking the recording
// is ended by the export's stall limit and the export falls back to its own
// encode, a pause of the page's is no stall, and a feed that ends without an
// export, whichever way, ends and reaps both encoders and leaves nothing
// behind. Stand-in ffmpeg runs log their process ids, and the runs of
// Debian's ffmpeg are found by their argument lines, so the test can look
// for them in /proc.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "../tracks/track_fixtures.h"
#include "lyric_fixture.h"
#include "lyric_video/lyric_video_commands.h"
#include "lyric_video/pre_encode.h"
#include "lyric_video/recording_files.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace korval::testing {
namespace {

// Far beyond what any wait here takes on a loaded machine: a run or an end
// that has not come by then never comes, and fails the test instead of
// holding ctest until its time-out.
constexpr auto kGuard = 60s;

// Whether `pid` is still a child of this process: running, or ended and
// not yet reaped (a zombie).
bool child_of_ours(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state and the parent follow the command name, which is in parentheses.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent == ::getpid();
}

// The children of this process, running or zombies.
std::set<pid_t> children_of_ours() {
  std::set<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (child_of_ours(pid)) found.insert(pid);
  }
  return found;
}

// A WAV of `data_bytes` of silence (16-bit stereo at 44.1 kHz) that takes
// no room on disk: the data is a hole.
fs::path sparse_wav(const fs::path& path, std::uint32_t data_bytes) {
  std::string head = "RIFF";
  const auto le = [&head](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) head += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le(36 + data_bytes, 4);
  head += "WAVEfmt ";
  le(16, 4);
  le(1, 2);          // PCM
  le(2, 2);          // channels
  le(44100, 4);      // samples a second
  le(44100 * 4, 4);  // bytes a second
  le(4, 2);          // bytes a frame
  le(16, 2);         // bits a sample
  head += "data";
  le(data_bytes, 4);
  { std::ofstream(path, std::ios::binary) << head; }
  fs::resize_file(path, head.size() + data_bytes);
  return path;
}

// Waits for `done`, looking every few milliseconds, up to the guard.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

fs::path beside(const std::string& recording, const std::string& suffix) {
  const fs::path rec(recording);
  return rec.parent_path() / (rec.stem().string() + suffix);
}

// The child of ours whose argument line names `file`, once it has started.
pid_t run_naming(const fs::path& file) {
  pid_t found = 0;
  EXPECT_TRUE(eventually([&] {
    for (pid_t pid : processes_naming(file.string()))
      if (child_of_ours(pid)) found = pid;
    return found != 0;
  })) << "no run writes "
      << file;
  return found;
}

// The names in the recording's folder that begin with its own and a dash:
// the files of its encoders.
std::vector<std::string> files_beside(const std::string& recording) {
  const fs::path rec(recording);
  const std::string prefix = rec.stem().string() + "-";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(rec.parent_path())) {
    const std::string name = e.path().filename();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

class EarlyEncode : public LyricFixture {
 protected:
  fs::path song = home.dir() / "song.wav";
  fs::path output = home.dir() / "out" / "video.mp4";
  fs::path pids = home.dir() / "pids.log";

  void SetUp() override {
    LyricFixture::SetUp();
    fs::create_directories(output.parent_path());
    file("song.wav", "RIFF");
    // A stand-in ffmpeg beside the program: logs its kind and process id;
    // hangs without reading when $STANDIN_HANG names its kind; else the
    // early run reads its input to the end, and each run writes its kind
    // to its output.
    write_script(app / "ffmpeg",
                 "case \" $* \" in *' pipe:0 '*) kind=early;; *' -map 0:a:0 '*) kind=song;; "
                 "*) kind=full;; esac\nprintf '%s %s\\n' $kind $$ >> '" +
                     pids.string() +
                     "'\ncase \" $STANDIN_HANG \" in *\" $kind \"*) exec sleep 3600;; esac\n"
                     "[ $kind = early ] && cat > /dev/null\nfor a in \"$@\"; do last=$a; "
                     "done\nprintf %s $kind > \"${last#file:}\"\n");
  }
  void TearDown() override {
    // A test that failed may leave stand-ins waiting: they go with it.
    for (const auto& [kind, pid] : logged())
      if (child_of_ours(pid)) ::kill(pid, SIGKILL);
    LyricFixture::TearDown();
  }

  std::vector<std::pair<std::string, pid_t>> logged() const {
    std::vector<std::pair<std::string, pid_t>> out;
    std::ifstream in(pids);
    std::string kind;
    pid_t pid = 0;
    while (in >> kind >> pid) out.emplace_back(kind, pid);
    return out;
  }
  // The process id of the run of `kind`, once it has logged it.
  pid_t run_of(const std::string& kind) const {
    pid_t found = 0;
    EXPECT_TRUE(eventually([&] {
      for (const auto& [k, pid] : logged())
        if (k == kind) found = pid;
      return found != 0;
    })) << "no "
        << kind << " run";
    return found;
  }

  // An issued recording with the song and the storyboard `clips` named at
  // the start, `bytes` written in the page's 64 KiB pieces.
  std::string record(std::size_t bytes, const Json& clips = nullptr) {
    Json open_args = {{"audioPath", song.string()}};
    if (!clips.is_null()) open_args["clips"] = clips;
    CommandResult opened = call("lyric_export_open", open_args);
    EXPECT_TRUE(opened.is_ok()) << opened.error();
    const std::string path = opened.value().get<std::string>();
    for (std::size_t at = 0; at < bytes; at += 65536) {
      Payload piece = Payload::from_json({{"path", path}, {"data", Json::object({{"$korvalBlob", 0u}})}});
      piece.blobs.emplace_back(std::min<std::size_t>(65536, bytes - at), 'f');
      auto written = harness->call("lyric_export_write", std::move(piece));
      EXPECT_TRUE(written && written->is_ok());
    }
    return path;
  }

  // Calls the command on a thread of its own: one still waiting after the
  // guard fails the test, and its stand-ins are ended so that it can end.
  CommandResult guarded_call(const std::string& name, const Json& args) {
    auto pending = std::async(std::launch::async, [&] { return call(name, args); });
    if (pending.wait_for(kGuard) != std::future_status::ready) {
      ADD_FAILURE() << name << " still waits after " << kGuard.count() << " s";
      for (const auto& [kind, pid] : logged())
        if (child_of_ours(pid)) ::kill(pid, SIGKILL);
    }
    return pending.get();
  }
};

TEST_F(EarlyEncode, AnFfmpegThatStopsTakingTheRecordingIsEndedAndTheExportFallsBack) {
  EnvGuard hang{"STANDIN_HANG", "early"};
  harness->context().settings.ffmpeg_stall_limit = 2s;
  const Json clips = Json::array({{{"path", ""}, {"inPoint", 0}, {"duration", 1}, {"sourceDuration", 0}}});
  struct Case {
    const char* command;
    Json clips;
  };
  for (const auto& c : {Case{"lyric_video_mux", nullptr}, Case{"lyric_picture_export", clips}}) {
    SCOPED_TRACE(c.command);
    fs::remove(pids);
    fs::remove(output);
    // More than the pipe to ffmpeg holds: the feeder's writes wait on it.
    const std::string recording = record(300000, c.clips);
    const pid_t early = run_of("early");
    Json args = {{"webmPath", recording}, {"audioPath", song.string()}, {"outputPath", output.string()}};
    if (!c.clips.is_null()) args["clips"] = c.clips;
    CommandResult r = guarded_call(c.command, args);
    ASSERT_TRUE(r.is_ok()) << r.error();
    // Made by the export's own encode, the early one ended and reaped.
    EXPECT_EQ(read_file(output), "full");
    EXPECT_FALSE(child_of_ours(early));
    EXPECT_FALSE(fs::exists(beside(recording, "-video.mp4")));
    EXPECT_FALSE(fs::exists(beside(recording, "-song.m4a")));
  }
}

TEST_F(EarlyEncode, APauseOfThePageLongerThanTheStallLimitIsNoStall) {
  // Debian's ffmpeg, working as it should; the page keeps it waiting for
  // the rest of the recording for longer than the limit (the real-time
  // recorder sends nothing until the whole song has played).
  constexpr auto kStallLimit = 5s;
  const fs::path layer = home.dir() / "layer.mkv";
  make_media(layer, {"color=c=black:s=1280x720:r=30:d=2"}, {"-c:v", "mjpeg", "-q:v", "3", "-f", "matroska"});
  const std::string bytes = read_file(layer);
  const std::string recording = *lyric_video::open_recording();
  lyric_video::start_pre_encode(platform::find_on_path("ffmpeg"), recording, {kStallLimit});
  const std::size_t half = bytes.size() / 2;
  ASSERT_TRUE(lyric_video::append_to_recording(recording, bytes.substr(0, half)));
  std::this_thread::sleep_for(kStallLimit + 1s);
  ASSERT_TRUE(lyric_video::append_to_recording(recording, bytes.substr(half)));
  EXPECT_TRUE(lyric_video::finish_pre_encode(recording).video.has_value());
}

// Every way a feed can end without an export, with Debian's ffmpeg for both
// encoders: afterwards no child of this process is left (running or a
// zombie), no file beside the recording, no entry in the table. A run
// "stopped" gets SIGSTOP the moment it is seen: it takes nothing more and
// never ends on its own, so only a kill ends it.
TEST_F(EarlyEncode, EveryWayAFeedEndsWithoutAnExportEndsAndReapsBothEncoders) {
  const fs::path ffmpeg = platform::find_on_path("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty());
  // A song of a second, encoded at once; and one of hours, whose run is
  // stopped long before it could end.
  const fs::path short_song = home.dir() / "short.wav";
  make_media(short_song, {"sine=frequency=440:duration=1"});
  const fs::path long_song = sparse_wav(home.dir() / "long.wav", 0x7ff00000u);
  CommandBindings bindings;
  lyric_video::bind_lyric_video_commands(bindings);
  const StreamOpener* stream = bindings.find_stream("lyric_export_write");
  ASSERT_NE(stream, nullptr);
  constexpr std::chrono::milliseconds kNever = 3600s;
  struct Case {
    const char* name;
    lyric_video::PreEncodeLimits limits;
    bool stop_video;
    bool stop_song;     // the long song, stopped; else the short one, left to end
    std::size_t bytes;  // appended once both runs are under way
    std::function<void(const std::string&)> then;
    bool readable = true;
  };
  const auto nothing = [](const std::string&) {};
  const std::vector<Case> cases = {
      {"the video's run takes nothing of more than a pipe holds: the stall limit",
       {1s, kNever},
       true,
       false,
       300000,
       nothing},
      {"the video's run takes nothing of less than a pipe holds: the idle limit",
       {1s, 2s},
       true,
       true,
       16384,
       nothing},
      {"the video's run ends on what it is given", {kNever, kNever}, false, true, 4 << 20, nothing},
      {"the recording cannot be read", {kNever, kNever}, false, false, 0, nothing, false},
      {"a piece posted to the recording's address is cut off",
       {kNever, kNever},
       true,
       true,
       16384,
       [&](const std::string& path) {
         auto sink = (*stream)(path);
         ASSERT_TRUE(sink) << sink.error();
         ASSERT_TRUE((*sink)->write("part of a piece"));
       }},
      {"a piece cannot be written",
       {kNever, kNever},
       true,
       true,
       16384,
       [&](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
         EXPECT_FALSE(call("lyric_export_write", {{"path", path}, {"data", Json::array({1, 2, 3})}}).is_ok());
       }},
      {"the recording is discarded",
       {kNever, kNever},
       true,
       true,
       16384,
       [](const std::string& path) { lyric_video::discard_recording(path); }},
      {"the picture export is asked without a storyboard",
       {kNever, kNever},
       true,
       true,
       16384,
       [&](const std::string& path) {
         EXPECT_EQ(error_of("lyric_picture_export", {{"webmPath", path},
                                                     {"audioPath", long_song.string()},
                                                     {"outputPath", output.string()},
                                                     {"clips", Json::array()}}),
                   "没有分镜可以导出");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<pid_t> before = children_of_ours();
    const std::string recording = *lyric_video::open_recording();
    // Its feeder finds no file to read.
    if (!c.readable) fs::remove(recording);
    lyric_video::start_pre_encode(ffmpeg, recording, c.limits);
    lyric_video::start_song_pre_encode(ffmpeg, recording, (c.stop_song ? long_song : short_song).string());
    for (const auto& [stop, file] : {std::pair{c.stop_video, beside(recording, "-video.mp4")},
                                     std::pair{c.stop_song, beside(recording, "-song.m4a")}}) {
      if (!stop) continue;
      const pid_t run = run_naming(file);
      ASSERT_GT(run, 0);
      ::kill(run, SIGSTOP);
    }
    if (c.bytes > 0) {
      ASSERT_TRUE(lyric_video::pre_encode_filed(recording));
      ASSERT_TRUE(lyric_video::append_to_recording(recording, std::string(c.bytes, 'f')));
    }
    c.then(recording);
    const bool ended =
        eventually([&] { return children_of_ours() == before && !lyric_video::pre_encode_filed(recording); });
    EXPECT_TRUE(ended) << "children left: " << (children_of_ours().size() - before.size())
                       << ", filed: " << lyric_video::pre_encode_filed(recording);
    EXPECT_EQ(files_beside(recording), std::vector<std::string>{});
    if (!ended) {
      for (pid_t pid : children_of_ours())
        if (before.count(pid) == 0) ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace korval::testing
