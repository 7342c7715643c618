// Real separations: the real script in the test runtime (Debian's torch and
// the stand-in demucs), through the commands as the page calls them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>

#include "stem_fixture.h"
#include "stem_sep/one_shot.h"
#include "stem_sep/resident_separator.h"
#include "stem_sep/stem_sep_commands.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

class SeparationRunTest : public StemFixture {
 protected:
  std::unique_ptr<CommandHarness> harness;

  void SetUp() override {
    StemFixture::SetUp();
    install_test_runtime();
    install_real_script();
    bind_commands();
  }
  // Binds the commands again, to the settings as the test has set them.
  void bind_commands() {
    CommandBindings b;
    stem_sep::bind_stem_sep_commands(b);
    harness = std::make_unique<CommandHarness>(std::move(b), ctx);
  }
  void TearDown() override {
    harness.reset();
    StemFixture::TearDown();
  }
  CommandResult run(const Json& args) {
    auto r = harness->call("stem_sep_run", args);
    EXPECT_TRUE(r.has_value());
    return *r;
  }
  std::vector<std::string> messages() const { return progress_messages(); }
  long count(const std::string& message) const {
    auto m = messages();
    return std::count(m.begin(), m.end(), message);
  }
  static constexpr const char* kWarming = "正在预热分离运行时（首次加载 CUDA 库，之后会常驻）…";
};

TEST_F(SeparationRunTest, SongBecomesStemsOfItsOwnBands) {
  const fs::path song = make_song("歌 1.wav");
  CommandResult r = run({{"inputPath", song.string()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const OJson& v = r.value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"stems", "outDir", "device", "model"}));
  EXPECT_EQ(v["device"], "cpu");
  EXPECT_EQ(v["model"], "htdemucs");
  const fs::path out_dir = v["outDir"].get<std::string>();
  EXPECT_EQ(out_dir.parent_path(), tmp / "data/korval-studio/stem-sep");
  std::map<std::string, fs::path> stems;
  for (const auto& s : v["stems"]) stems[s["name"]] = s["path"].get<std::string>();
  ASSERT_EQ(stems.size(), 4u);
  for (const auto& [name, path] : stems) EXPECT_EQ(path.parent_path(), out_dir) << name;
  // 110 Hz lands in the bass, 2 kHz in the vocals, almost nothing elsewhere.
  EXPECT_GT(wav_energy(stems["bass"]), 100 * wav_energy(stems["other"]));
  EXPECT_GT(wav_energy(stems["vocals"]), 100 * wav_energy(stems["drums"]));
  EXPECT_GT(wav_energy(stems["bass"]), 1e5);
  // The weights came from the weight host once, with the program's own digest check.
  EXPECT_EQ(count("首次使用，正在下载4轨权重（约 80MB）…"), 1);
  EXPECT_EQ(count("连接已预热的分离运行时…"), 1);
  EXPECT_EQ(count("分离中…"), 1);
  EXPECT_TRUE(stem_sep::resident_separator_running());
}

TEST_F(SeparationRunTest, WarmProcessServesLaterRuns) {
  put_weights("5c90dfd2-34c22ccb.th");
  auto warm = harness->call("stem_sep_warmup");
  ASSERT_TRUE(warm && warm->is_ok()) << warm->error();
  EXPECT_EQ(warm->value(), "分离运行时已预热，可直接开始分离");
  const fs::path song = make_song("a.wav");
  CommandResult six = run({{"inputPath", song.string()}, {"model", "htdemucs_6s"}, {"device", "cpu"}});
  ASSERT_TRUE(six.is_ok()) << six.error();
  EXPECT_EQ(six.value()["stems"].size(), 6u);
  // The fine-tuned model has no weights of ours: nothing is downloaded.
  CommandResult ft = run({{"inputPath", song.string()}, {"model", "htdemucs_ft"}, {"device", nullptr}});
  ASSERT_TRUE(ft.is_ok()) << ft.error();
  EXPECT_NE(six.value()["outDir"], ft.value()["outDir"]);
  EXPECT_EQ(count(kWarming), 1);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SeparationRunTest, DaemonDyingMidRequestIsRestarted) {
  put_weights("955717e8-8726e21a.th");
  set_standin({{"apply", "die_once"}});
  CommandResult r = run({{"inputPath", make_song("a.wav").string()}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(count("常驻进程断开，正在重新加载运行时…"), 1);
  EXPECT_EQ(count(kWarming), 2);
  for (const auto& m : messages()) EXPECT_FALSE(m.starts_with("改用一次性进程")) << m;
}

TEST_F(SeparationRunTest, EveryProcessDyingEndsWithTheExitCode) {
  put_weights("955717e8-8726e21a.th");
  set_standin({{"apply", "die"}});
  CommandResult r = run({{"inputPath", make_song("a.wav").string()}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "分离进程退出码 9");
  EXPECT_EQ(count("改用一次性进程（分离常驻进程已退出）…"), 1);
}

TEST_F(SeparationRunTest, ModelErrorsReachThePageAfterBanners) {
  put_weights("955717e8-8726e21a.th");
  // The library talks on standard output when loaded; those lines are skipped.
  set_standin({{"banner", "Demucs stand-in, loading..."}, {"load_error", "权重格式不对"}});
  CommandResult r = run({{"inputPath", make_song("a.wav").string()}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "加载模型 htdemucs 失败：权重格式不对");
  EXPECT_EQ(count("改用一次性进程（加载模型 htdemucs 失败：权重格式不对）…"), 1);
}

TEST_F(SeparationRunTest, HungSeparationIsEndedAtTheLimit) {
  ctx.settings.stem_sep.reply_silence_limit = std::chrono::milliseconds(1500);
  bind_commands();
  put_weights("955717e8-8726e21a.th");
  set_standin({{"apply", "hang"}, {"apply_delay", 0}});
  CommandResult r = run({{"inputPath", make_song("a.wav").string()}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "分离进程无响应：1.5 秒没有输出，已结束该进程");
  EXPECT_EQ(count("改用一次性进程（分离常驻进程无响应：1.5 秒没有输出，已结束该进程）…"), 1);
  EXPECT_FALSE(stem_sep::resident_separator_running());
}

TEST_F(SeparationRunTest, ModelHangingWhileTheScriptBeatsIsEndedAndTheNextRunStartsAfresh) {
  // The script's heartbeat (every 5 s) keeps the silence limit from ever
  // ending this run; only the percent standing still does.
  ctx.settings.stem_sep.reply_silence_limit = std::chrono::seconds(60);
  ctx.settings.stem_sep.progress_limit = std::chrono::seconds(10);
  bind_commands();
  put_weights("955717e8-8726e21a.th");
  set_standin({{"apply", "hang"}});
  const fs::path song = make_song("a.wav");
  CommandResult hung = run({{"inputPath", song.string()}});
  ASSERT_FALSE(hung.is_ok());
  EXPECT_EQ(hung.error(), stem_sep::stalled_text(std::chrono::seconds(10)));
  EXPECT_EQ(count("分离中…（已用 5 秒）"), 1);
  // Neither a new resident process nor a one-shot is tried on the song that hung.
  EXPECT_EQ(count(kWarming), 1);
  for (const auto& m : messages()) {
    EXPECT_FALSE(m.starts_with("改用一次性进程")) << m;
    EXPECT_FALSE(m.starts_with("常驻进程断开")) << m;
  }
  EXPECT_FALSE(stem_sep::resident_separator_running());

  set_standin(Json::object());
  CommandResult next = run({{"inputPath", song.string()}});
  ASSERT_TRUE(next.is_ok()) << next.error();
  EXPECT_EQ(count(kWarming), 2);
}

// A model stuck on one song (its percent standing still while the script
// beats) is ended after the progress limit, and the runs that waited for
// the one separator (another song, a warm-up) then get their answers.
TEST_F(SeparationRunTest, AStuckRunIsEndedAndTheRunsWaitingBehindItAreAnswered) {
  ctx.settings.stem_sep.reply_silence_limit = std::chrono::seconds(60);
  // Long beside the few seconds a healthy run shows no new percent on a
  // loaded machine (the runtime starting again and its model loading).
  constexpr auto kProgressLimit = std::chrono::seconds(15);
  ctx.settings.stem_sep.progress_limit = kProgressLimit;
  bind_commands();
  put_weights("955717e8-8726e21a.th");
  set_standin({{"apply", "hang_once"}});
  const fs::path first = make_song("a.wav"), second = make_song("b.wav");
  const auto started = std::chrono::steady_clock::now();
  auto call = [&](const std::string& name, const Json& args) {
    return std::async(std::launch::async, [&, name, args] { return *harness->call(name, args); });
  };
  std::vector<std::future<CommandResult>> runs;
  runs.push_back(call("stem_sep_run", {{"inputPath", first.string()}}));
  runs.push_back(call("stem_sep_run", {{"inputPath", second.string()}}));
  auto warm = call("stem_sep_warmup", Json::object());
  std::vector<CommandResult> answers;
  for (auto& run : runs) {
    // Bounded only so that a run that waits for ever fails the test instead of hanging it.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    answers.push_back(run.get());
  }
  ASSERT_EQ(warm.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const CommandResult warmed = warm.get();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("a stuck run and the two calls waiting behind it were answered within %lld ms\n",
              static_cast<long long>(took.count()));
  // Whichever song reached the model first is the one that hung.
  const int stuck = answers[0].is_ok() ? 1 : 0;
  ASSERT_FALSE(answers[stuck].is_ok());
  EXPECT_EQ(answers[stuck].error(), stem_sep::stalled_text(kProgressLimit));
  EXPECT_TRUE(answers[1 - stuck].is_ok()) << answers[1 - stuck].error();
  EXPECT_TRUE(warmed.is_ok()) << warmed.error();
  EXPECT_TRUE(stem_sep::resident_separator_running());
}

// A song that does not decode, or a device the machine lacks, fails in any
// process: the warm separator answers, and no other process is started.
TEST_F(SeparationRunTest, FailuresOfTheInputAreAnsweredByTheWarmSeparatorWithoutANewProcess) {
  put_weights("955717e8-8726e21a.th");
  const fs::path pids = torch_dir() / "standin-pids.log";
  const auto processes_started = [&] {
    std::ifstream in(pids);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  ASSERT_TRUE(harness->call("stem_sep_warmup", Json::object())->is_ok());
  ASSERT_EQ(processes_started(), 1);
  const fs::path song = make_song("a.wav");
  struct Case {
    const char* name;
    Json args;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"a file that is no audio",
       {{"inputPath", tmp.write("notes.wav", "这不是音频").string()}},
       "无法读取音频（不是可解码的音频文件？）："},
      {"the device cuda without one",
       {{"inputPath", song.string()}, {"device", "cuda"}},
       "当前运行时无法使用 GPU（CUDA 不可用），请改选 CPU 或自动"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    CommandResult r = run(c.args);
    std::printf("%s: answered in %lld ms\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    ASSERT_FALSE(r.is_ok());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(processes_started(), 1);
    EXPECT_TRUE(stem_sep::resident_separator_running());
  }
  CommandResult good = run({{"inputPath", song.string()}});
  EXPECT_TRUE(good.is_ok()) << good.error();
  EXPECT_EQ(processes_started(), 1);
  for (const auto& m : messages()) EXPECT_FALSE(m.starts_with("改用一次性进程")) << m;
}

TEST_F(SeparationRunTest, BadInput) {
  const fs::path folder = tmp / "folder";
  fs::create_directories(folder);
  const fs::path fifo = tmp / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path song = make_song("a.wav");
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"inputPath", (tmp / "missing.wav").string()}}, "音频不存在：" + (tmp / "missing.wav").string()},
      {{{"inputPath", folder.string()}}, "所选路径是文件夹，不是音频文件：" + folder.string()},
      {{{"inputPath", fifo.string()}}, "所选路径不是普通文件：" + fifo.string()},
      {{{"inputPath", song.string()}, {"model", "HTDemucs"}},
       "不支持的分离模型：HTDemucs（请选 htdemucs 或 htdemucs_6s）"},
      {{{"inputPath", song.string()}, {"model", ""}}, "不支持的分离模型：（请选 htdemucs 或 htdemucs_6s）"},
      {{{"inputPath", song.string()}, {"device", "--daemon"}},
       "不支持的设备：--daemon（请选 auto、cpu 或 cuda）"},
      {{{"inputPath", song.string()}, {"device", "GPU"}}, "不支持的设备：GPU（请选 auto、cpu 或 cuda）"},
  };
  for (const auto& c : cases) {
    CommandResult r = run(c.args);
    ASSERT_FALSE(r.is_ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(messages().empty());

  // Not audio: the script's own words, from the warm process.
  put_weights("955717e8-8726e21a.th");
  const fs::path text = tmp.write("notes.wav", "这不是音频");
  CommandResult r = run({{"inputPath", text.string()}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_TRUE(r.error().starts_with("无法读取音频（不是可解码的音频文件？）：")) << r.error();
}

// A relative song name is the program's, not the script's (which runs in
// another folder), and no value can be read as an option of the script.
TEST_F(SeparationRunTest, ValuesThatLookLikeOptionsStayValues) {
  put_weights("955717e8-8726e21a.th");
  make_song("-h.wav");
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  CommandResult r = run({{"inputPath", "-h.wav"}});
  fs::current_path(cwd);
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value()["stems"].size(), 4u);
  // The one-shot hands a device it does not know to the script as a device.
  auto result = stem_sep::run_one_shot(
      ctx, {runtime_dir() / "venv/bin/python", app / "scripts/local_stem_separate.py", torch_dir()},
      {(tmp / "-h.wav").string(), (tmp / "out").string(), "htdemucs", "--daemon"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "不支持的设备：--daemon（请选 auto、cpu 或 cuda）");
}

TEST_F(SeparationRunTest, RuntimeWithoutInterpreter) {
  fs::remove(runtime_dir() / "venv");
  CommandResult r = run({{"inputPath", make_song("a.wav").string()}});
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "客户端目录缺少 CPU 运行时：" + (app / "resources/stem-runtime").string() +
                           "\n请先执行：scripts/prepare-stem-runtime-cpu.sh");
  auto warm = harness->call("stem_sep_warmup");
  EXPECT_EQ(warm->error(), r.error());
}

}  // namespace
}  // namespace korval::testing
