// The native half of the separation protocol, against a stand-in script that
// prints exactly the lines each case needs: start-up, requests, time limits,
// the restart and the one-shot fallback.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "platform/process.h"
#include "stem_fixture.h"
#include "stem_sep/one_shot.h"
#include "stem_sep/resident_separator.h"
#include "stem_sep/separation_run.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

using namespace korval::stem_sep;

// Start-up waits for this line. A plan that leaves it out is one whose start-up is meant to fail
// or to run into the limit.
const std::string kReady = R"({"type":"ready"})";
// Carries one stem with both a name and a path, which is what makes a done line count as a result.
const std::string kDone =
    R"({"type":"done","stems":[{"name":"bass","path":"/o/s/bass.wav"}],"out_dir":"/o/s","device":"cpu","model":"htdemucs"})";

class SeparatorProtocolTest : public StemFixture {
 protected:
  void SetUp() override {
    StemFixture::SetUp();
    install_plain_runtime();
  }
  SeparatorLaunch launch() const {
    return {runtime_dir() / "venv/bin/python", app / "scripts/local_stem_separate.py", torch_dir()};
  }
  // Installs the plan before acquiring, since acquiring may start the process. A start-up failure
  // is returned as the result's error, so callers check one value for both phases. The lease ends
  // on return, but a healthy process stays resident.
  Result<SeparationResult> one_request(const Json& plan) {
    install_protocol_script(plan);
    auto lease = acquire_resident_separator(ctx, launch());
    if (!lease) return lease.err();
    return lease->request(ctx, "/a/歌.wav", "/o", "htdemucs", "cuda");
  }
  // Pids in the order the processes were started. std::stol reads the number at the head of a line
  // and ignores the arguments after it, and it throws if a line does not begin with a number.
  std::vector<long> started_pids() const {
    std::vector<long> pids;
    for (const auto& line : file_lines(torch_dir() / "starts.log")) pids.push_back(std::stol(line));
    return pids;
  }
  // Ended and reaped: no such process is left.
  bool gone(long pid) const { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }
};

TEST_F(SeparatorProtocolTest, StartUpOutcomes) {
  struct Case {
    const char* name;
    Json plan;
    std::optional<std::string> error;  // nullopt: ready
  };
  // Lines that are blank, not JSON, not an object or of another type are passed over until ready
  // or error comes. An empty error message still ends start-up and is handed on as it is, while
  // one that is not a string is replaced by the general text.
  const Case cases[] = {
      {"banners, blank lines and junk before ready",
       {{"startup", {"Loading...", "", "  ", "{not json", R"(["a"])", R"({"type":"other"})", kReady}}},
       std::nullopt},
      {"error with a message", {{"startup", {R"({"type":"error","message":"加载失败"})"}}}, "加载失败"},
      {"error with an empty message", {{"startup", {R"({"type":"error","message":""})"}}}, ""},
      {"error without a message", {{"startup", {R"({"type":"error","message":5})"}}}, "常驻运行时启动失败"},
      {"ends before ready", {{"startup", {"bye"}}, {"startup_then", "exit"}}, "分离常驻进程已退出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A process left by the case before would be reused and the new plan never played. Stopping
    // succeeds as well when nothing is resident, as after a failed start.
    ASSERT_TRUE(stop_resident_separator().has_value());
    // Removed so that the first pid in the log belongs to this case.
    fs::remove(torch_dir() / "starts.log");
    install_protocol_script(c.plan);
    auto lease = acquire_resident_separator(ctx, launch());
    ASSERT_EQ(lease.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(lease.error(), *c.error);
      EXPECT_FALSE(resident_separator_running());
      // A child that has ended but not been waited for still answers signal 0, so this also checks
      // that it was reaped before the acquisition returned.
      EXPECT_TRUE(gone(started_pids().at(0)));
    }
  }
}

TEST_F(SeparatorProtocolTest, DaemonThatNeverGetsReadyIsEndedAtTheLimit) {
  // Appears in the error text as seconds: 2500 ms becomes 2.5.
  ctx.settings.stem_sep.ready_limit = std::chrono::milliseconds(2500);
  install_protocol_script({{"startup", {"loading"}}, {"startup_then", "hang"}});
  auto lease = acquire_resident_separator(ctx, launch());
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error(), "分离运行时启动超时：2.5 秒内没有就绪，已结束该进程");
  EXPECT_FALSE(resident_separator_running());
  EXPECT_TRUE(gone(started_pids().at(0)));
  // The slot is free again: the next acquisition starts afresh.
  install_protocol_script({{"startup", {kReady}}});
  EXPECT_TRUE(acquire_resident_separator(ctx, launch()));
}

TEST_F(SeparatorProtocolTest, RequestLineAndStatusEvents) {
  auto result = one_request(
      {{"startup", {kReady}},
       {"requests",
        {{{"lines",
           {R"({"type":"status","message":"半","percent":40,"device":"cpu"})", R"({"type":"status"})",
            R"({"type":"status","message":"","percent":"x","device":7})", kDone}}}}}});
  ASSERT_TRUE(result) << result.error();
  // The line is compared as text, so the order of the keys and the unescaped song name are part of
  // what is checked.
  EXPECT_EQ(file_lines(torch_dir() / "requests.log").at(0),
            R"({"cmd":"sep","device":"cuda","input":"/a/歌.wav","model":"htdemucs","outDir":"/o"})");
  auto p = progress();
  ASSERT_EQ(p.size(), 4u);  // the warm-up text, then the three status lines
  EXPECT_EQ(p[1].dump(), R"({"message":"半","percent":40.0,"device":"cpu"})");
  // A status line without fields still reaches the page, with a default message, 0 percent and a
  // null device.
  EXPECT_EQ(p[2].dump(), R"({"message":"处理中…","percent":0.0,"device":null})");
  // An empty message is a string and is kept, whereas a percent or device of the wrong type falls
  // back to its default.
  EXPECT_EQ(p[3].dump(), R"({"message":"","percent":0.0,"device":null})");
  ASSERT_EQ(result->stems.size(), 1u);
  EXPECT_EQ(result->stems[0].path, "/o/s/bass.wav");
  EXPECT_EQ(result->out_dir, "/o/s");
}

TEST_F(SeparatorProtocolTest, RequestOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string then;
    std::optional<std::string> error;
  };
  // The four stems of the first case lack a path, lack a name, are no object, or have a number for
  // a name, so none is left and done counts as no result. An error with an empty message does not
  // end the request: the done line after it is still read.
  const Case cases[] = {
      {"done whose stems lack paths",
       {R"({"type":"done","stems":[{"name":"bass"},{"path":"/x"},"s",{"name":1,"path":"/y"}]})"},
       "stay",
       "分离未返回结果"},
      {"done whose stems are no list", {R"({"type":"done","stems":{}})"}, "stay", "分离未返回结果"},
      {"an empty error, then done", {R"({"type":"error","message":""})", kDone}, "stay", std::nullopt},
      {"error with a message", {R"({"type":"error","message":"显存不足"})"}, "stay", "显存不足"},
      {"error without a message", {R"({"type":"error"})"}, "stay", "分离失败"},
      {"dies in the middle", {R"({"type":"status","percent":10})"}, "exit", "分离常驻进程已退出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a process of its own, because the plan is played by the process that was
    // started with it.
    ASSERT_TRUE(stop_resident_separator().has_value());
    auto result =
        one_request({{"startup", {kReady}}, {"requests", {{{"lines", c.lines}, {"then", c.then}}}}});
    ASSERT_EQ(result.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    }
  }
}

TEST_F(SeparatorProtocolTest, SilentDaemonIsKilledAndTheSlotEmptied) {
  // Counts from the last output, so the status line arrives first and the hang after it is what
  // uses up the 0.6 seconds.
  ctx.settings.stem_sep.reply_silence_limit = std::chrono::milliseconds(600);
  auto result =
      one_request({{"startup", {kReady}},
                   {"requests", {{{"lines", {R"({"type":"status","percent":3})"}}, {"then", "hang"}}}}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "分离常驻进程无响应：0.6 秒没有输出，已结束该进程");
  // The slot must not keep a killed process, or the next run would be given a dead one.
  EXPECT_FALSE(resident_separator_running());
  EXPECT_TRUE(gone(started_pids().at(0)));
}

TEST_F(SeparatorProtocolTest, OneProcessServesManyRequestsUntilStopped) {
  install_protocol_script({{"startup", {kReady}}, {"requests", {{{"lines", {kDone}}}}}});
  // The lease is released at the end of each round and taken again in the next, and the one
  // requests entry of the plan answers all three rounds.
  for (int i = 0; i < 3; ++i) {
    auto lease = acquire_resident_separator(ctx, launch());
    ASSERT_TRUE(lease);
    ASSERT_TRUE(lease->request(ctx, "/a.wav", "/o", "htdemucs", "auto"));
  }
  ASSERT_EQ(started_pids().size(), 1u);
  ASSERT_TRUE(stop_resident_separator().has_value());
  // Stopping asks the script to quit over the same input as the requests, so the quit line is the
  // last one logged.
  EXPECT_EQ(file_lines(torch_dir() / "requests.log").back(), R"({"cmd":"quit"})");
  EXPECT_TRUE(gone(started_pids().at(0)));
}

TEST_F(SeparatorProtocolTest, ProcessGoneBetweenRunsIsReplaced) {
  install_protocol_script({{"startup", {kReady}}, {"requests", {{{"lines", {kDone}}, {"then", "exit"}}}}});
  for (int i = 0; i < 2; ++i) {
    auto lease = acquire_resident_separator(ctx, launch());
    ASSERT_TRUE(lease);
    ASSERT_TRUE(lease->request(ctx, "/a.wav", "/o", "htdemucs", "auto"));
    // The process ends after its answer; wait for that before asking again.
    for (int w = 0; w < 250 && platform::process_running(started_pids().back()); ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto pids = started_pids();
  ASSERT_EQ(pids.size(), 2u);
  // The second acquisition has to reap the process it replaces, not merely start another.
  EXPECT_TRUE(gone(pids[0]));
  const auto messages = progress_messages();
  // The warm-up text is sent once for each start of a resident process, so two processes give two.
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "正在预热分离运行时（首次加载 CUDA 库，之后会常驻）…"), 2);
}

TEST_F(SeparatorProtocolTest, WritingToADaemonThatClosedItsInputFailsQuietly) {
  // Without care the write would raise SIGPIPE and end this test program.
  auto result = one_request({{"close_stdin", true}, {"startup", {kReady}}, {"startup_then", "hang"}});
  ASSERT_FALSE(result);
  // The process is still alive and reported ready, so acquiring succeeds and the failure comes
  // from writing the request. EPIPE is 32 on Linux.
  EXPECT_EQ(result.error(), "Broken pipe (os error 32)");
}

TEST_F(SeparatorProtocolTest, RunRestartsOnceThenFallsBackToOneShot) {
  // The resident start fails whenever it is tried, while the one-shot prints a done line and then
  // exits with 1, which must not spoil its result.
  install_protocol_script(
      {{"startup", {R"({"type":"error","message":"无法加载"})"}},
       {"oneshot", {{"lines", {R"({"type":"status","message":"单次"})", kDone}}, {"code", 1}}}});
  auto result =
      run_separation(ctx, {"/a.wav", "/o", "htdemucs_ft", "auto"}, app / "scripts/local_stem_separate.py");
  ASSERT_TRUE(result) << result.error();
  auto starts = file_lines(torch_dir() / "starts.log");
  // Two resident attempts and one one-shot: 1 + 1 restart + 1 fallback.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_TRUE(starts[0].ends_with(" --daemon")) << starts[0];
  // The one-shot reads nothing: its input is /dev/null, not ours.
  EXPECT_TRUE(starts[2].ends_with(" /dev/null --input=/a.wav --out-dir=/o --model=htdemucs_ft --device=auto"))
      << starts[2];
  auto messages = progress_messages();
  // The end of the list is compared in order: the second warm-up, the switch to a one-shot with
  // the resident error in brackets, then the one-shot's own status.
  const std::vector<std::string> tail(messages.end() - 3, messages.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"正在预热分离运行时（首次加载 CUDA 库，之后会常驻）…",
                                            "改用一次性进程（无法加载）…", "单次"}));
  EXPECT_NE(std::find(messages.begin(), messages.end(), "常驻进程断开，正在重新加载运行时…"), messages.end());
}

TEST_F(SeparatorProtocolTest, OneShotOutcomes) {
  struct Case {
    const char* name;
    Json oneshot;
    std::optional<std::string> error;
  };
  // A done line with stems wins over everything. Without one, an error message that is not empty
  // is the answer, the last one if there are several. Failing that, the text is made from the exit
  // code and standard error, trimmed at the end: "warn\n" with code 0 gives "warn" after the
  // no-result text. A done line with no stems counts as none, so code 2 is reported.
  const Case cases[] = {
      {"done wins over the exit code", {{"lines", {kDone}}, {"code", 1}}, std::nullopt},
      {"silent exit code", {{"code", 3}}, "分离进程退出码 3"},
      {"exit code with standard error",
       {{"stderr", "Traceback\n  boom\n"}, {"code", 1}},
       "分离失败：Traceback\n  boom"},
      {"exit 0 with standard error", {{"stderr", "warn\n"}}, "分离未返回结果：warn"},
      {"exit 0 with nothing", Json::object(), "分离未返回结果"},
      {"the last error counts",
       {{"lines", {R"({"type":"error","message":"坏了"})", R"({"type":"error","message":"更坏"})"}},
        {"code", 1}},
       "更坏"},
      {"an empty error forgets the earlier one",
       {{"lines", {R"({"type":"error","message":"坏了"})", R"({"type":"error","message":""})"}}},
       "分离未返回结果"},
      {"error without a message", {{"lines", {R"({"type":"error"})"}}, {"code", 1}}, "分离失败"},
      {"done without stems", {{"lines", {R"({"type":"done","stems":[]})"}}, {"code", 2}}, "分离进程退出码 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No resident process has to be stopped between cases, since run_one_shot starts a new process
    // that reads the plan afresh.
    install_protocol_script({{"oneshot", c.oneshot}});
    auto result = run_one_shot(ctx, launch(), {"/a.wav", "/o", "htdemucs", "auto"});
    ASSERT_EQ(result.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    }
  }
}

TEST_F(SeparatorProtocolTest, HungOneShotEndsAtTheLimit) {
  // Long enough for Python to start and log its pid on a busy machine.
  ctx.settings.stem_sep.reply_silence_limit = std::chrono::milliseconds(2500);
  install_protocol_script({{"oneshot", {{"hang", true}}}});
  auto result = run_one_shot(ctx, launch(), {"/a.wav", "/o", "htdemucs", "auto"});
  ASSERT_FALSE(result);
  // The text names the separation process, not the resident one as in the same failure of a
  // request.
  EXPECT_EQ(result.error(), "分离进程无响应：2.5 秒没有输出，已结束该进程");
  EXPECT_TRUE(gone(started_pids().at(0)));
}

TEST_F(SeparatorProtocolTest, OneShotBeatingWithoutProgressEndsAtTheProgressLimit) {
  // Set far beyond the progress limit, so that the beats and not a long silence decide how this
  // run ends.
  ctx.settings.stem_sep.reply_silence_limit = std::chrono::seconds(60);
  ctx.settings.stem_sep.progress_limit = std::chrono::milliseconds(2500);
  // The percent is the same in each beat. Output alone therefore does not count as progress, and
  // the 2.5 seconds run out although lines keep coming.
  const std::string beat = R"({"type":"status","message":"分离中…","percent":40,"device":"cpu"})";
  install_protocol_script({{"oneshot", {{"beat", {{"line", beat}, {"every", 0.1}}}}}});
  auto result = run_one_shot(ctx, launch(), {"/a.wav", "/o", "htdemucs", "auto"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), stalled_text(std::chrono::milliseconds(2500)));
  // More than two beats were passed on, which shows that the script was still talking when the run
  // was ended.
  EXPECT_GT(progress().size(), 2u);
  EXPECT_TRUE(gone(started_pids().at(0)));
}

}  // namespace
}  // namespace korval::testing
