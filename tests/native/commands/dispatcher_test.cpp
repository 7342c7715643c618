// Routing: every command reachable by its exact name, where it runs, what a
// missing body and a failed job answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "commands/dispatcher.h"
#include "support/recording_events.h"

namespace korval {
namespace {

using testing::CommandHarness;

TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
  std::set<std::string> names;
  int sync = 0, task = 0;
  for (const auto& def : command_table()) {
    EXPECT_TRUE(names.insert(def.name).second) << def.name;
    EXPECT_EQ(find_command(def.name), &def);
    (def.mode == CommandMode::Sync ? sync : task)++;
  }
  EXPECT_EQ(names.size(), 98u);
  EXPECT_EQ(sync, 21);
  EXPECT_EQ(task, 77);
  // What reads files at size, waits for a child or reaches a host runs off
  // the main thread; dialogs and small quick work stay on it.
  for (const char* name :
       {"contract_fetch_html", "contract_open_pdf", "apply_update", "read_file_base64", "write_file_bytes",
        "midi_lm_list_songs", "midi_lm_import_midi", "send_midi_to_fl", "check_ffmpeg",
        "parse_tracks_from_folder", "lyric_export_open", "lyric_export_write"})
    EXPECT_EQ(find_command(name)->mode, CommandMode::Task) << name;
  for (const char* name : {"pick_directory", "load_config", "get_version"})
    EXPECT_EQ(find_command(name)->mode, CommandMode::Sync) << name;
}

TEST(Dispatcher, NamesMatchExactly) {
  CommandHarness h(CommandBindings{});
  for (const char* name :
       {"Get_version", "get_version ", " get_version", "get_versio", "get_version\n", ""}) {
    EXPECT_FALSE(h.call(name).has_value()) << "'" << name << "'";
    EXPECT_EQ(command_not_found_text(name), std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, EveryCommandIsRoutedAndUnboundOnesSayNotYetAvailable) {
  CommandHarness h(CommandBindings{});
  for (const auto& def : command_table()) {
    // Arguments that satisfy nothing: the first required key is reported,
    // or, for commands whose arguments are all optional, the body runs.
    auto r = h.call(def.name, Json::object());
    ASSERT_TRUE(r.has_value()) << def.name;
    ASSERT_FALSE(r->is_ok());
    if (def.arg_count() == 0) {
      EXPECT_EQ(r->error(), not_yet_available_text(def.name)) << def.name;
    }
  }
}

TEST(Dispatcher, SyncBodiesRunOnTheCallingThreadAndTasksElsewhere) {
  CommandBindings b;
  auto body = [](const CommandContext&, const Args&) {
    return CommandResult::ok(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  };
  b.bind("get_version", body);
  b.bind("check_update", body);
  CommandHarness h(std::move(b));
  const auto here = std::hash<std::thread::id>{}(std::this_thread::get_id());
  EXPECT_EQ(h.call("get_version")->value().get<std::size_t>(), here);
  EXPECT_NE(h.call("check_update")->value().get<std::size_t>(), here);
}

TEST(Dispatcher, TaskArgumentErrorsArriveFromTheTask) {
  CommandBindings b;
  bool ran = false;
  b.bind("get_me", [&](const CommandContext&, const Args&) {
    ran = true;
    return CommandResult::ok();
  });
  CommandHarness h(std::move(b));
  auto r = h.call("get_me", Json::parse(R"({"token":null})"));
  EXPECT_EQ(r->error(), "invalid args `token` for command `get_me`: invalid type: null, expected a string");
  EXPECT_FALSE(ran);
}

struct JobFailureCase {
  const char* command;
  const char* args;
  const char* prefix;
};

class FailedJobs : public ::testing::TestWithParam<JobFailureCase> {};

TEST_P(FailedJobs, CarryTheCommandsLabel) {
  const auto& c = GetParam();
  CommandBindings b;
  b.bind(c.command,
         [](const CommandContext&, const Args&) -> CommandResult { throw std::runtime_error("磁盘已满"); });
  CommandHarness h(std::move(b));
  auto r = h.call(c.command, Json::parse(c.args));
  ASSERT_FALSE(r->is_ok());
  EXPECT_EQ(r->error().rfind(c.prefix, 0), 0u) << r->error();
  EXPECT_NE(r->error().find("磁盘已满"), std::string::npos) << r->error();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedJobs,
    ::testing::Values(
        JobFailureCase{"music_upload_cover", R"({"token":"t","filePath":"f"})", "封面上传任务异常："},
        JobFailureCase{"music_submit_original_isrc", R"({"token":"t","trackId":1,"data":{}})",
                       "ISRC 提交任务异常："},
        JobFailureCase{"suno_http_request", R"({"url":"u","method":"GET","headers":{}})",
                       "Suno 请求任务异常："},
        JobFailureCase{"apply_file_update", R"({"manifestUrl":"u"})", "更新任务异常："},
        JobFailureCase{"ace_upload_source", R"({"token":"t","filePath":"f"})", "上传原曲失败："},
        // Unlabelled tasks give the runtime's description alone.
        JobFailureCase{"get_me", R"({"token":"t"})", "blocking job of get_me failed"}));

TEST(Dispatcher, ValuesThatCannotBeWrittenAsJsonAreRejected) {
  CommandBindings b;
  b.bind("get_version",
         [](const CommandContext&, const Args&) { return CommandResult::ok(std::string("\xff\xfe")); });
  CommandHarness h(std::move(b));
  auto r = h.call("get_version");
  EXPECT_FALSE(r->is_ok());
  EXPECT_NE(r->error().find("UTF-8"), std::string::npos) << r->error();
}

TEST(Dispatcher, OverlappingCallsOfOneTaskEachAnswerTheirOwnCaller) {
  CommandBindings b;
  b.bind("get_me", [](const CommandContext&, const Args& a) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return CommandResult::ok(a.str("token"));
  });
  CommandHarness h(std::move(b));
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      answers[i] = h.call("get_me", Json{{"token", std::to_string(i)}})->value();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[i], std::to_string(i));
}

// Calls that wait (for the one separator, for a host that does not answer)
// held every blocking thread, and a heartbeat sent meanwhile waited for them.
TEST(Dispatcher, QuickCommandIsAnsweredWhileABurstOfWaitingCallsStillWaits) {
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  std::map<std::string, int> inside, most_inside;
  int answered = 0;
  auto wait_at_gate = [&](std::string name) {
    return [&, name](const CommandContext&, const Args&) {
      std::unique_lock lock(mu);
      most_inside[name] = std::max(most_inside[name], ++inside[name]);
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      --inside[name];
      return CommandResult::ok();
    };
  };
  CommandBindings b;
  b.bind("stem_sep_run", wait_at_gate("separator"));
  b.bind("stem_sep_warmup", wait_at_gate("separator"));
  b.bind("suno_http_request", wait_at_gate("suno_http_request"));
  b.bind("studio_heartbeat", [](const CommandContext&, const Args&) { return CommandResult::ok(); });
  CommandContext ctx;
  ctx.events = std::make_shared<testing::RecordingEvents>();
  TaskRuntime runtime;  // the program's own pool sizes
  Dispatcher d(ctx, runtime, std::move(b));
  auto count_answer = [&](const CommandResult&) {
    std::lock_guard lock(mu);
    ++answered;
    changed.notify_all();
  };
  for (int i = 0; i < 40; ++i) {
    d.invoke("stem_sep_run", Payload::from_json({{"inputPath", "/a.wav"}}), count_answer);
    d.invoke("suno_http_request",
             Payload::from_json(
                 {{"url", "http://127.0.0.1:9/stalled"}, {"method", "GET"}, {"headers", Json::object()}}),
             count_answer);
  }
  d.invoke("stem_sep_warmup", Payload::from_json(Json::object()), count_answer);
  {
    // Once the burst holds all the threads it may hold.
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return inside["separator"] >= 1 && inside["suno_http_request"] >= 8; });
  }

  std::promise<CommandResult> heartbeat;
  d.invoke("studio_heartbeat", Payload::from_json({{"token", "t"}}),
           [&](const CommandResult& r) { heartbeat.set_value(r); });
  // Bounded only so that a starved pool fails the test instead of hanging it.
  auto answer = heartbeat.get_future();
  const bool answered_during_burst = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(answered, 0);
    open = true;
    changed.notify_all();
  }
  EXPECT_TRUE(answered_during_burst);
  EXPECT_TRUE(answer.get().is_ok());
  std::unique_lock lock(mu);
  changed.wait(lock, [&] { return answered == 81; });
  // Separator runs and warm-ups wait for the one separator in one queue;
  // relay calls hold at most a quarter of the blocking threads.
  EXPECT_EQ(most_inside["separator"], 1);
  EXPECT_EQ(most_inside["suno_http_request"], 8);
  lock.unlock();
  runtime.shutdown();
}

// A burst of several different commands that all wait (each within its own
// quarter of the threads) took every blocking thread between them, and a
// quick command waited behind them.
TEST(Dispatcher, ABurstOfManyDifferentWaitingCommandsLeavesThreadsForQuickOnes) {
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int inside = 0, most_inside = 0, answered = 0;
  const auto wait_at_gate = [&](const CommandContext&, const Args&) {
    std::unique_lock lock(mu);
    most_inside = std::max(most_inside, ++inside);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --inside;
    return CommandResult::ok();
  };
  const std::vector<std::string> slow = {"get_categories", "get_me",       "get_packs",
                                         "logout",         "check_update", "check_ffmpeg"};
  CommandBindings b;
  for (const auto& name : slow) b.bind(name, wait_at_gate);
  b.bind("studio_heartbeat", [](const CommandContext&, const Args&) { return CommandResult::ok(); });
  b.bind("get_pack", [](const CommandContext&, const Args&) { return CommandResult::ok(); });
  CommandContext ctx;
  ctx.events = std::make_shared<testing::RecordingEvents>();
  TaskRuntime runtime;  // the program's own pool sizes
  Dispatcher d(ctx, runtime, std::move(b));
  const auto count_answer = [&](const CommandResult&) {
    std::lock_guard lock(mu);
    ++answered;
    changed.notify_all();
  };
  constexpr int kCallsEach = 10;
  for (int i = 0; i < kCallsEach; ++i) {
    for (const auto& name : slow) d.invoke(name, Payload::from_json({{"token", "t"}}), count_answer);
  }
  {
    // Once the burst holds all the threads it may hold.
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return inside >= static_cast<int>(runtime.lane_cap()); });
  }
  // Quick commands, one after another and two at once, each answered while the burst waits.
  const auto quick = [&](const std::string& name, const Json& args) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    d.invoke(name, Payload::from_json(args), [answer](const CommandResult& r) { answer->set_value(r); });
    return answer->get_future();
  };
  for (int round = 0; round < 3; ++round) {
    auto heartbeat = quick("studio_heartbeat", {{"token", "t"}});
    auto pack = quick("get_pack", {{"token", "t"}, {"id", 1}});
    // Bounded only so that a starved pool fails the test instead of hanging it.
    EXPECT_EQ(heartbeat.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(pack.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(answered, 0);
    EXPECT_LE(most_inside, static_cast<int>(runtime.lane_cap()));
    EXPECT_LT(most_inside, static_cast<int>(runtime.blocking_threads()));
    open = true;
    changed.notify_all();
  }
  std::unique_lock lock(mu);
  // Every waiting call is answered once the gate opens.
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                               [&] { return answered == kCallsEach * static_cast<int>(slow.size()); }));
  lock.unlock();
  runtime.shutdown();
}

}  // namespace
}  // namespace korval
