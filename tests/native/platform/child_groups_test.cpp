// The children the program starts for its work end when it ends: the
// program's exit ends every tracked group, its children's children too.
#include "platform/child_groups.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/piped_child.h"
#include "platform/process.h"
#include "support/live_process.h"

namespace korval::platform {
namespace {

bool ends_soon(pid_t pid) {
  for (int i = 0; i < 100 && testing::is_running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return !testing::is_running(pid);
}

// A shell that starts a long sleep of its own, says its id, and waits.
const std::string kParentOfSleep = "sleep 600 & echo $!; wait";

// The scenario, run in a process of its own by the test below: once the
// groups have been ended, no child can be started there again.
[[noreturn]] void end_groups_in_this_process() {
  auto check = [](bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s\n", what);
    return ok;
  };
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", kParentOfSleep};
  auto piped = PipedChild::start(spec, ChildInput::DevNull);
  if (!check(piped.has_value(), "start")) std::_Exit(1);
  auto line = (*piped)->read_line(std::nullopt);
  if (!check(line.has_value(), "read")) std::_Exit(1);
  const pid_t piped_sleep = std::stoi(line->line);

  std::promise<pid_t> run_sleep;
  RunOptions options;
  options.on_stdout = [&run_sleep](const std::string& chunk) { run_sleep.set_value(std::stoi(chunk)); };
  auto run = std::async(std::launch::async, [&] {
    return run_process({"/bin/sh", "-c", kParentOfSleep}, options);
  });
  const pid_t run_sleep_pid = run_sleep.get_future().get();
  bool ok = check(testing::is_running(piped_sleep) && testing::is_running(run_sleep_pid), "running before");

  end_child_groups();

  auto piped_end = (*piped)->wait();
  ok = check(piped_end.has_value() && *piped_end == 128 + SIGKILL, "piped child killed") && ok;
  auto run_end = run.get();
  ok = check(run_end.has_value() && run_end->signal == SIGKILL, "run child killed") && ok;
  ok = check(ends_soon(piped_sleep) && ends_soon(run_sleep_pid), "grandchildren ended") && ok;
  std::_Exit(ok ? 0 : 1);
}

TEST(ChildGroups, EndingThemEndsEveryRunningChildAndItsChildren) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_groups_in_this_process(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korval::platform
