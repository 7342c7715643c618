// Inputs whose names are flipped to a pipe after they were checked, and
// ffmpeg runs that stop making progress: every export and index answers,
// in seconds, with real ffmpeg on real files and real pipes.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "../tracks/track_fixtures.h"
#include "lyric_fixture.h"
#include "lyric_video/lyric_ffmpeg.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace korval::testing {
namespace {

// Turns `link` into a pipe (by one rename, as a link flipped by someone
// else) the moment `watched` is first opened by anyone.
class SwapOnOpen {
 public:
  SwapOnOpen(const fs::path& watched, fs::path link) : link_(std::move(link)) {
    inotify_ = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(inotify_, 0);
    EXPECT_GE(::inotify_add_watch(inotify_, watched.c_str(), IN_OPEN), 0);
    watcher_ = std::thread([this] {
      alignas(inotify_event) char buf[4096];
      if (::read(inotify_, buf, sizeof buf) <= 0) return;
      const fs::path pipe = link_.parent_path() / (".swap-" + link_.filename().string());
      ::mkfifo(pipe.c_str(), 0600);
      ::rename(pipe.c_str(), link_.c_str());
      swapped_ = true;
    });
  }
  ~SwapOnOpen() {
    ::close(inotify_);  // ends the watcher's read if nothing was opened
    watcher_.join();
  }
  SwapOnOpen(const SwapOnOpen&) = delete;
  SwapOnOpen& operator=(const SwapOnOpen&) = delete;

  bool swapped() const { return swapped_; }
  // A reader waiting on the pipe gets its end: lets a hung run go.
  void release_readers() const {
    const int fd = ::open(link_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }

 private:
  fs::path link_;
  int inotify_ = -1;
  std::thread watcher_;
  std::atomic<bool> swapped_ = false;
};

class InputSwap : public LyricFixture {
 protected:
  void SetUp() override {
    LyricFixture::SetUp();
    // Short, so a run that waits shows within the test, yet long beside the
    // seconds a healthy export can go without a new frame on a loaded
    // machine (ffmpeg starting, probing its inputs); the program's own is a minute.
    harness->context().settings.ffmpeg_stall_limit = 15s;
  }

  fs::path video(const std::string& name, double seconds) {
    const fs::path out = home.dir() / "videos" / name;
    make_media(out, {"testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds)},
               {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    return out;
  }
  fs::path layer(double seconds) {
    const fs::path out = home.dir() / "made" / "layer.mkv";
    make_media(out, {"color=c=black:s=1280x720:r=30:d=" + std::to_string(seconds)},
               {"-c:v", "mjpeg", "-q:v", "3", "-f", "matroska"});
    return out;
  }
  fs::path link_to(const fs::path& target, const std::string& name) {
    const fs::path link = home.dir() / name;
    fs::create_symlink(target, link);
    return link;
  }

  // Runs the command while `swap` may flip its input; the answer and how
  // long it took. A run still waiting after a minute fails the test, and the
  // pipe's readers are let go so that it ends.
  std::pair<CommandResult, std::chrono::milliseconds> answer(const std::string& name, const Json& args,
                                                             const SwapOnOpen& swap) {
    const auto start = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return call(name, args); });
    const bool answered = pending.wait_for(60s) == std::future_status::ready;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(answered) << name << " still waits on the pipe after a minute";
    while (pending.wait_for(100ms) != std::future_status::ready) swap.release_readers();
    RecordProperty(name + "_answer_ms", static_cast<int>(took.count()));
    std::printf("%s answered %lld ms after its input was flipped to a pipe\n", name.c_str(),
                static_cast<long long>(took.count()));
    return {pending.get(), took};
  }
};

TEST_F(InputSwap, AFootageClipFlippedToAPipeAfterItsCheckIsStillIndexedFromTheFileThatWasChecked) {
  const fs::path real = video("real.mp4", 3);
  const fs::path clip = link_to(real, "clip.mp4");
  SwapOnOpen swap(real, clip);
  auto [result, took] = answer("index_footage", {{"paths", Json::array({clip.string()})}}, swap);
  EXPECT_TRUE(swap.swapped());
  ASSERT_TRUE(result.is_ok()) << result.error();
  const Json& item = result.value()[0];
  EXPECT_TRUE(item["error"].is_null()) << item.dump();
  EXPECT_FALSE(item["frames"].empty());
  EXPECT_NEAR(item["duration"].get<double>(), 3.0, 0.1);
}

TEST_F(InputSwap, ASongFlippedToAPipeWhileTheMuxOpensItsInputsIsReadAsCheckedOrRefused) {
  const fs::path real_song = home.dir() / "real.wav";
  make_tone(real_song, 2);
  const fs::path song = link_to(real_song, "song.wav");
  const fs::path recording = layer(1);
  const fs::path output = home.dir() / "out.mp4";
  SwapOnOpen swap(recording, song);
  auto [result, took] = answer(
      "lyric_video_mux",
      {{"webmPath", recording.string()}, {"audioPath", song.string()}, {"outputPath", output.string()}},
      swap);
  EXPECT_TRUE(swap.swapped());
  // The song is either the file that was checked, or a pipe refused as one.
  if (result.is_ok()) {
    const Json probe = probe_media(output);
    EXPECT_EQ(probe["streams"].size(), 2u) << probe.dump();
  } else {
    EXPECT_TRUE(result.error().starts_with("导出失败：")) << result.error();
    EXPECT_NE(result.error().find(song.string()), std::string::npos) << result.error();
  }
}

TEST_F(InputSwap, ASongFlippedToAPipeWhenTheFootageIsOpenedLeavesThePictureExportWhole) {
  const fs::path real_song = home.dir() / "real.wav";
  make_tone(real_song, 2);
  const fs::path song = link_to(real_song, "song.wav");
  const fs::path footage = video("footage.mp4", 2);
  const fs::path recording = layer(1.5);
  const fs::path output = home.dir() / "pictures.mp4";
  SwapOnOpen swap(footage, song);
  Json clips =
      Json::array({{{"path", footage.string()}, {"inPoint", 0}, {"duration", 1.5}, {"sourceDuration", 2}}});
  auto [result, took] = answer("lyric_picture_export",
                               {{"webmPath", recording.string()},
                                {"audioPath", song.string()},
                                {"outputPath", output.string()},
                                {"clips", clips}},
                               swap);
  EXPECT_TRUE(swap.swapped());
  ASSERT_TRUE(result.is_ok()) << result.error();
  EXPECT_EQ(probe_media(output)["streams"].size(), 2u);
}

// An input that never delivers (a pipe with a writer that writes nothing,
// as a hung mount would be) ends the run after the stall limit, with a
// clear text, whatever ffmpeg was doing.
TEST_F(InputSwap, AnFfmpegRunThatMakesNoProgressIsEndedAfterItsStallLimit) {
  // Beside it, x264 fills its look-ahead before its first frame comes out,
  // which a loaded machine stretches to a second or two.
  constexpr auto kStallLimit = 5s;
  const fs::path pipe = home.dir().fifo("silent.wav");
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // holds a writer, writes nothing
  ASSERT_GE(writer, 0);
  const auto start = std::chrono::steady_clock::now();
  auto run = lyric_video::run_ffmpeg("ffmpeg",
                                     {"-y", "-i", "file:" + pipe.string(), (home.dir() / "out.wav").string()},
                                     lyric_video::FfmpegCall{kStallLimit, {}});
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(writer);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->stalled);
  EXPECT_NE(run->exit_code, 0);
  EXPECT_EQ(lyric_video::failure_text(*run, 400), "ffmpeg 已有 5 秒没有任何进展（输入可能无法读取），已停止");
  EXPECT_GE(took, kStallLimit);
  EXPECT_LT(took, 60s);

  // A long run that keeps making frames is not ended by the same limit.
  auto working =
      lyric_video::run_ffmpeg("ffmpeg",
                              {"-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=6", "-c:v",
                               "libx264", "-preset", "medium", (home.dir() / "slow.mp4").string()},
                              lyric_video::FfmpegCall{kStallLimit, {}});
  ASSERT_TRUE(working) << working.error();
  EXPECT_FALSE(working->stalled);
  EXPECT_EQ(working->exit_code, 0) << lyric_video::error_tail(*working, 400);
}

}  // namespace
}  // namespace korval::testing
