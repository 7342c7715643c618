// The children the program starts for its work end when it ends: the
// program's exit ends every tracked group, its children's children too.
#include "platform/child_groups.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/piped_child.h"
#include "platform/process.h"

namespace korval::platform {
namespace {

// Running, and not a zombie waiting for init.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool ends_soon(pid_t pid) {
  for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return !running(pid);
}

// A shell that starts a long sleep of its own, says its id, and waits.
const std::string kParentOfSleep = "sleep 600 & echo $!; wait";

TEST(ChildGroups, EndingThemEndsEveryRunningChildAndItsChildren) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", kParentOfSleep};
  auto piped = PipedChild::start(spec, ChildInput::DevNull);
  ASSERT_TRUE(piped) << piped.error();
  auto line = (*piped)->read_line(std::nullopt);
  ASSERT_TRUE(line);
  const pid_t piped_sleep = std::stoi(line->line);

  std::promise<pid_t> run_sleep;
  RunOptions options;
  options.on_stdout = [&run_sleep](const std::string& chunk) { run_sleep.set_value(std::stoi(chunk)); };
  auto run = std::async(std::launch::async, [&] {
    return run_process({"/bin/sh", "-c", kParentOfSleep}, options);
  });
  const pid_t run_sleep_pid = run_sleep.get_future().get();
  ASSERT_TRUE(running(piped_sleep));
  ASSERT_TRUE(running(run_sleep_pid));

  end_child_groups();

  auto piped_end = (*piped)->wait();
  ASSERT_TRUE(piped_end);
  EXPECT_EQ(*piped_end, 128 + SIGKILL);
  auto run_end = run.get();
  ASSERT_TRUE(run_end) << run_end.error();
  EXPECT_EQ(run_end->signal, SIGKILL);
  EXPECT_TRUE(ends_soon(piped_sleep));
  EXPECT_TRUE(ends_soon(run_sleep_pid));
}

}  // namespace
}  // namespace korval::platform
