// Training and generation against a stand-in of the model script that
// prints what each case needs: the native half of the protocol.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "midi_lm_fixture.h"

namespace fs = std::filesystem;

namespace korval::testing {
namespace {

// Each test starts with a runtime and one MIDI file in genre "g", but with no script and no model,
// so a refusal comes from what the test left out.
class ModelProtocol : public MidiLmFixture {
 protected:
  void SetUp() override {
    MidiLmFixture::SetUp();
    install_plain_runtime();
    put_corpus_file("g", "a.mid");
  }
  // The value of "--flag=value".
  std::string arg_after(const Json& argv, const std::string& flag) {
    for (const auto& arg : argv) {
      const std::string text = arg.get<std::string>();
      // The "=" is part of the match, so a flag that merely begins with the same letters is not
      // taken. For "--bars=32" the name has 6 characters and the value starts at 7.
      if (text.starts_with(flag + "=")) return text.substr(flag.size() + 1);
    }
    // A text no flag would carry, so a missing argument shows up plainly in the failed comparison.
    return "<missing>";
  }
  void give_model() {
    fs::create_directories(genre_dir("g") / "model");
    std::ofstream(genre_dir("g") / "model" / "model.pt") << "w";
  }
};

TEST_F(ModelProtocol, TrainingCommandLineAndEpochClamps) {
  install_standin({{"write_model", true}});
  // Epochs are held to 8 through 120: 3 is raised, 500 is lowered, 64 passes unchanged. A null
  // here means the argument is left out, which gives 30.
  const struct {
    Json epochs;
    std::string passed;
  } cases[] = {{3, "8"}, {500, "120"}, {nullptr, "30"}, {64, "64"}};
  for (const auto& c : cases) {
    Json args = {{"genre", "g"}};
    if (!c.epochs.is_null()) args["epochs"] = c.epochs;
    auto trained = call("midi_lm_train", args);
    ASSERT_TRUE(trained.is_ok()) << trained.error();
    EXPECT_EQ(trained.value()["hasModel"], true);
    EXPECT_EQ(trained.value()["meta"]["standin"], true);
    // The log keeps the starts of earlier rows too, so the last entry is this row's. The whole
    // array is compared, which also fixes the order and rules out extra arguments.
    EXPECT_EQ(standin_starts().back(),
              Json::array({"train", "--midi-dir=" + (genre_dir("g") / "midi").string(),
                           "--out-dir=" + (genre_dir("g") / "model").string(), "--epochs=" + c.passed}));
  }
}

TEST_F(ModelProtocol, TrainingLinesBecomeProgressAndErrorsAreReported) {
  // If stderr were not drained while the script runs, the script would block on the full pipe and
  // never reach its exit.
  const std::string noisy(256 * 1024, 'e');  // more than a pipe holds
  // An error line decides the result even with exit code 0 and a model written. A later error
  // replaces an earlier one although it has no message, hence the general text in the second row.
  // Without an error line stderr is used, and if that is empty too, a fixed text.
  const struct {
    std::string name;
    Json plan;
    std::string error;  // empty: success
  } cases[] = {
      {"error line, exit 1",
       {{"lines", {R"({"type":"error","message":"显存不够"})"}}, {"code", 1}},
       "显存不够"},
      {"later error wins",
       {{"lines", {R"({"type":"error","message":"first"})", R"({"type":"error"})"}}, {"code", 1}},
       "训练失败"},
      {"silent exit 1 with stderr",
       {{"stderr", "Traceback: boom\n" + noisy}, {"code", 1}},
       "Traceback: boom\neeee"},
      {"silent exit 1", {{"code", 1}}, "训练进程失败"},
      {"error line, exit 0",
       {{"lines", {R"({"type":"error","message":"语料太少"})"}}, {"code", 0}, {"write_model", true}},
       "语料太少"},
      {"noise and progress",
       {{"lines", {"not json", R"({"percent":50})"}}, {"stderr", noisy}, {"write_model", true}},
       ""},
  };
  for (const auto& c : cases) {
    install_standin(c.plan);
    auto trained = call("midi_lm_train", {{"genre", "g"}});
    if (c.error.empty()) {
      EXPECT_TRUE(trained.is_ok()) << c.name << ": " << trained.error();
    } else {
      ASSERT_FALSE(trained.is_ok()) << c.name;
      // Only the beginning is compared, because the stderr text is long and arrives cut.
      EXPECT_EQ(trained.error().substr(0, c.error.size()), c.error) << c.name;
      if (c.name.starts_with("silent exit 1 with")) {
        // "Traceback: boom" and its line break take 16 characters, so 384 of the noise follow.
        EXPECT_EQ(trained.error().size(), 400u) << "the first 400 characters";
      }
    }
  }
  // One event for every JSON line, the error lines too; none for noise.
  auto events = progress();
  // By row: one, two, none, none, one and one. The events of all rows gather in one list because
  // the harness lives for the whole test.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], OJson({{"message", "显存不够"}, {"percent", 0.0}, {"loss", nullptr}}));
  // The error line without a message: as an event it gets the general progress text, not the
  // failure text that the command returns.
  EXPECT_EQ(events[2]["message"], "训练中…");
  EXPECT_EQ(events[4], OJson({{"message", "训练中…"}, {"percent", 50.0}, {"loss", nullptr}}));
}

TEST_F(ModelProtocol, NothingStartsWithoutCorpusRuntimeOrScript) {
  // The script and the runtime are in place, so the empty corpus of "other" is the sole reason for
  // the first refusal.
  install_standin({{"write_model", true}});
  auto empty = call("midi_lm_train", {{"genre", "other"}});
  EXPECT_EQ(empty.error(), "还没有 MIDI。先导出本流派全部歌曲，或导入已有 MIDI。");

  fs::remove(app / "scripts" / "midi_lm.py");
  EXPECT_EQ(call("midi_lm_train", {{"genre", "g"}}).error(), "找不到 midi_lm.py");
  // A script in the working folder's tree is never taken.
  EXPECT_TRUE(standin_starts().empty());

  // The script is still gone, yet the error below is about the runtime, which shows that the
  // runtime is looked at first. Removing the tree takes away the link to the system's Python, not
  // its target.
  fs::remove_all(app / "stem-runtime");
  // The folder exists but holds no Python, and the message has to name this place.
  fs::create_directories(app / "resources" / "stem-runtime");
  EXPECT_EQ(call("midi_lm_train", {{"genre", "g"}}).error(),
            "客户端缺少 CPU Python：" + (app / "resources" / "stem-runtime").string() +
                "\n请先到「音源分离」页完成 CPU 运行时");
  // The runtime is missing here as well, so this also shows that generation asks for the model
  // before the runtime.
  EXPECT_EQ(call("midi_lm_generate", {{"genre", "g"}}).error(), "请先完成本流派 CPU 训练");
}

TEST_F(ModelProtocol, ASecondTrainingOfTheSameGenreIsRefusedWhileOneRuns) {
  const fs::path release = tmp / "release";
  install_standin(
      {{"lines", {R"({"message":"started"})"}}, {"wait_file", release.string()}, {"write_model", true}});
  // The call returns only when training ends, so it needs a thread of its own while the test tries
  // the second one.
  auto first = std::async(std::launch::async, [&] { return call("midi_lm_train", {{"genre", "g"}}); });
  // The first progress line proves that the training is under way; without this wait the second
  // call could come first and take the slot. 500 turns of 20 ms allow about 10 s.
  for (int i = 0; i < 500 && progress().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(progress().size(), 1u);
  auto second = call("midi_lm_train", {{"genre", "g"}});
  EXPECT_EQ(second.error(), "流派「g」正在训练，请等这次训练结束");
  std::ofstream(release) << "go";
  EXPECT_TRUE(first.get().is_ok());
  // The release file is still there, so this run does not wait. It would be refused if the first
  // had kept its hold on the genre.
  EXPECT_TRUE(call("midi_lm_train", {{"genre", "g"}}).is_ok()) << "the slot is free again";
}

TEST_F(ModelProtocol, AScriptThatFallsSilentIsEnded) {
  install_standin({{"lines", {R"({"message":"loading"})"}}, {"wait_file", (tmp / "never").string()}});
  // Set after SetUp, and the next call already uses it. The 400 ms appear as 0.4 seconds in both
  // messages.
  harness->context().settings.stem_sep.reply_silence_limit = std::chrono::milliseconds(400);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("midi_lm_train", {{"genre", "g"}}).error(), "训练进程无响应：0.4 秒没有输出，已结束该进程");
  // Without a model, generation would be refused before any script started, and the silence would
  // not be tested.
  give_model();
  EXPECT_EQ(call("midi_lm_generate", {{"genre", "g"}}).error(),
            "生成进程无响应：0.4 秒没有输出，已结束该进程");
  // Ended, not waited out: the stand-in would wait 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(ModelProtocol, GenerationCommandLineClampsAndAnswers) {
  give_model();
  // The first line is not JSON and must be skipped, not taken for the answer.
  install_standin(
      {{"lines", {"warming up", R"({"midiPath":"/o.mid","jsonPath":"/o.json","payload":{"n":3}})"}}});
  // Bars default to 32 and are held to 8 through 128, so 4 becomes 8 and 200 becomes 128. Numbers
  // are passed in their shortest form: 92.5 keeps its fraction, while 1 gets no decimal point.
  const struct {
    Json args;
    std::string bars, bpm, temperature;
  } cases[] = {
      {{{"genre", "g"}}, "32", "0", "1.05"},
      {{{"genre", "g"}, {"bars", 4}, {"bpm", 120}, {"temperature", 0.9}}, "8", "120", "0.9"},
      {{{"genre", "g"}, {"bars", 200}, {"bpm", 92.5}, {"temperature", 1}}, "128", "92.5", "1"},
  };
  for (const auto& c : cases) {
    // Taken before the call, since the output file is named after the second in which it is made.
    const auto before = std::chrono::system_clock::now();
    auto generated = call("midi_lm_generate", c.args);
    ASSERT_TRUE(generated.is_ok()) << generated.error();
    EXPECT_EQ(generated.value(),
              OJson({{"midiPath", "/o.mid"}, {"jsonPath", "/o.json"}, {"payload", {{"n", 3}}}}));
    const Json argv = standin_starts().back();
    EXPECT_EQ(argv[0], "generate");
    EXPECT_EQ(arg_after(argv, "--ckpt"), (genre_dir("g") / "model" / "model.pt").string());
    EXPECT_EQ(arg_after(argv, "--bars"), c.bars);
    EXPECT_EQ(arg_after(argv, "--bpm"), c.bpm);
    EXPECT_EQ(arg_after(argv, "--temperature"), c.temperature);
    const std::string out = arg_after(argv, "--out");
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_EQ(fs::path(out).parent_path(), genre_dir("g") / "out");
    const std::string name = fs::path(out).filename().string();
    ASSERT_TRUE(name.starts_with("g-") && name.ends_with(".mid")) << name;
    // The name is "g-", the seconds and ".mid", so 2 + 4 characters are cut away: a 16-character
    // name leaves 10 digits. The margin of 2 covers a clock that ticks over during the call.
    EXPECT_NEAR(std::stoll(name.substr(2, name.size() - 6)), secs, 2);
  }
}

TEST_F(ModelProtocol, NumbersTheScriptCannotTakeAreRefusedBeforeItStarts) {
  give_model();
  install_standin({{"lines", {R"({"midiPath":"/o.mid","jsonPath":"/o.json","payload":{}})"}}});
  // Bars, in contrast, are clamped. A negative tempo or temperature is refused, and the message
  // repeats the number given; -1e308 checks that a huge one stays short.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"genre", "g"}, {"bpm", -1e308}}, "BPM 无效：-1e+308（应为 0 或正数，0 表示沿用训练素材的速度）"},
      {{{"genre", "g"}, {"bpm", -1}}, "BPM 无效：-1（应为 0 或正数，0 表示沿用训练素材的速度）"},
      {{{"genre", "g"}, {"temperature", -0.5}}, "温度无效：-0.5（应为 0 或正数）"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("midi_lm_generate", c.args).error(), c.error) << c.args.dump();
  // A model and a script are both present, so an empty log means that the numbers themselves
  // stopped the start.
  EXPECT_TRUE(standin_starts().empty());
  // Each value is one argument with its name, so none can be read as an option.
  ASSERT_TRUE(call("midi_lm_generate", {{"genre", "g"}, {"bpm", 0}, {"temperature", 0}}).is_ok());
  const Json argv = standin_starts().back();
  // The word "generate" and five options: checkpoint, output, bars, tempo and temperature. The
  // loop starts at 1 to pass over that word.
  EXPECT_EQ(argv.size(), 6u);
  for (std::size_t i = 1; i < argv.size(); ++i)
    EXPECT_TRUE(argv[i].get<std::string>().starts_with("--")) << argv[i];
  // Zero is the lowest value accepted and must reach the script as given, not be replaced by a
  // default.
  EXPECT_EQ(arg_after(argv, "--bpm"), "0");
}

TEST_F(ModelProtocol, GenerationFailuresAndMissingMembers) {
  give_model();
  // An error line fails the call even when no exit code is planned. After a failing exit a message
  // in the last JSON is used first, then stderr with its outer blanks removed, so "  oops \n"
  // gives "oops", and last the general text.
  const struct {
    std::string name;
    Json plan;
    std::string error;  // empty: success
  } cases[] = {
      {"no payload", {{"lines", {R"({"midiPath":"/o.mid"})"}}}, ""},
      {"error line", {{"lines", {R"({"type":"error","message":"模型坏了"})"}}}, "模型坏了"},
      {"error line without message", {{"lines", {R"({"type":"error"})"}}}, "生成失败"},
      {"no JSON", {{"lines", {"hello"}}}, "生成没有返回 JSON"},
      {"exit 1 with a message", {{"lines", {R"({"message":"坏"})"}}, {"code", 1}}, "坏"},
      {"exit 1 with stderr", {{"stderr", "  oops \n"}, {"code", 2}}, "oops"},
      {"exit 1 silent", {{"code", 1}}, "生成失败"},
  };
  for (const auto& c : cases) {
    install_standin(c.plan);
    auto generated = call("midi_lm_generate", {{"genre", "g"}});
    if (c.error.empty()) {
      ASSERT_TRUE(generated.is_ok()) << c.name << ": " << generated.error();
      // Only the MIDI path was printed. The other members are filled with an empty text and an
      // empty object, so the answer has the same three members each time.
      EXPECT_EQ(generated.value(),
                OJson({{"midiPath", "/o.mid"}, {"jsonPath", ""}, {"payload", OJson::object()}}));
    } else {
      EXPECT_EQ(generated.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace korval::testing
