// Children end with the program however it ends: killed outright (the
// kernel's parent-death signal), or ending while another thread is in the
// middle of starting one (tracked from the moment it exists, and none made
// afterwards).
#include "platform/child_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_groups.h"
#include "platform/piped_child.h"
#include "platform/process.h"
#include "support/live_process.h"

namespace korval::platform {
namespace {

using namespace std::chrono_literals;

bool ends_within(pid_t pid, std::chrono::milliseconds at_most) {
  const auto until = std::chrono::steady_clock::now() + at_most;
  while (testing::is_running(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  return !testing::is_running(pid);
}

ChildSpec sleeper() {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "echo $$; exec sleep 600"};
  return spec;
}

// Run by the test below as a program of its own (this test program started
// again with only this test chosen): starts two children, one by a thread
// that has ended since, says their ids, and waits to be killed.
TEST(ChildLaunch, DISABLED_ProgramThatIsKilled) {
  if (std::getenv("KORVAL_CHILD_LAUNCH_HELPER") == nullptr) GTEST_SKIP();
  std::unique_ptr<PipedChild> piped;
  std::thread([&] { piped = std::move(*PipedChild::start(sleeper(), ChildInput::DevNull)); }).join();
  std::printf("pid %d\n", static_cast<int>(piped->pid()));
  std::fflush(stdout);
  RunOptions options;
  options.on_stdout = [](const std::string& chunk) {
    std::printf("pid %s", chunk.c_str());
    std::fflush(stdout);
  };
  (void)run_process({"sh", "-c", "echo $$; exec sleep 600"}, options);
}

TEST(ChildLaunch, ChildrenEndWhenTheProgramIsKilled) {
  ChildSpec spec;
  spec.program = "/proc/self/exe";
  spec.args = {"--gtest_filter=ChildLaunch.DISABLED_ProgramThatIsKilled", "--gtest_also_run_disabled_tests"};
  spec.env["KORVAL_CHILD_LAUNCH_HELPER"] = "1";
  auto program = PipedChild::start(spec, ChildInput::DevNull);
  ASSERT_TRUE(program) << program.error();
  std::vector<pid_t> children;
  const auto deadline = PipedChild::Clock::now() + 30s;
  while (children.size() < 2) {
    auto line = (*program)->read_line(deadline);
    ASSERT_TRUE(line && line->end == PipedChild::LineEnd::Line) << "the program said no ids";
    if (line->line.starts_with("pid ")) children.push_back(std::stoi(line->line.substr(4)));
  }
  // The child whose starting thread has ended still runs.
  for (const pid_t child : children) ASSERT_TRUE(testing::is_running(child)) << child;

  ::kill((*program)->pid(), SIGKILL);
  ASSERT_TRUE((*program)->wait());
  for (const pid_t child : children) EXPECT_TRUE(ends_within(child, 10s)) << child << " outlived its program";
}

TEST(ChildLaunch, StartFailuresAreTheSystemsWords) {
  ChildLaunch launch;
  launch.argv = {"/nonexistent/program"};
  auto started = launch_child(launch);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
  launch.argv = {"no-such-program-on-path"};
  launch.search_path = true;
  EXPECT_EQ(launch_child(launch).error(), "No such file or directory (os error 2)");
  launch.argv = {"/bin/sh", "-c", "exit 3"};
  launch.cwd = "/nonexistent-folder";
  EXPECT_EQ(launch_child(launch).error(), "No such file or directory (os error 2)");
}

// Threads keep starting children while the program ends: every child that
// was made ends, and no start succeeds afterwards. Run in a process of its
// own, since no child can be started there afterwards.
TEST(ChildLaunch, EndingWhileChildrenStartLeavesNoneRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::mutex mu;
        std::vector<pid_t> made;
        std::atomic<int> after_end{0};
        std::atomic<bool> ended{false};
        std::vector<std::thread> starters;
        for (int i = 0; i < 8; ++i) {
          starters.emplace_back([&] {
            ChildSpec spec;
            spec.program = "/bin/sleep";
            spec.args = {"600"};
            for (;;) {
              const bool was_ended = ended.load();
              auto child = PipedChild::start(spec, ChildInput::DevNull);
              if (!child) return;
              if (was_ended) ++after_end;
              // Kept running (never destroyed): only the ending may end it.
              PipedChild* kept = std::move(*child).release();
              const std::lock_guard lock(mu);
              made.push_back(kept->pid());
            }
          });
        }
        std::this_thread::sleep_for(300ms);
        // Marked once the end has returned: a start that read the mark began
        // after it and must fail. (Marked before the call, a start could read
        // the mark and still come before the end, and be miscounted.)
        end_child_groups();
        ended = true;
        for (auto& t : starters) t.join();
        bool all_ended = after_end.load() == 0 && !made.empty();
        for (const pid_t pid : made) {
          // Ended children wait as zombies until reaped; one left running is not.
          all_ended = all_ended && ends_within(pid, 5s);
          if (all_ended) ::waitpid(pid, nullptr, 0);
        }
        std::fprintf(stderr, "%zu children, %d started after the end\n", made.size(), after_end.load());
        std::_Exit(all_ended ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korval::platform
