// The task runtime: threads only once work arrives, and a shutdown that
// waits for work handed on while it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>

#include "commands/task_runtime.h"

namespace korval {
namespace {

std::size_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(TaskRuntime, StartsThreadsOnlyForThePoolGivenWork) {
  // A thread started and joined first: a helper the process starts beside
  // its first thread (the thread sanitizer's own) is then counted in before.
  std::thread([] {}).join();
  const std::size_t before = threads_of_this_process();
  TaskRuntime runtime(2, 5);
  EXPECT_EQ(threads_of_this_process(), before);

  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(threads_of_this_process(), before + 2);

  std::promise<void> blocked;
  runtime.spawn_blocking([&] { blocked.set_value(); });
  ASSERT_EQ(blocked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(threads_of_this_process(), before + 7);
}

TEST(TaskRuntime, ShutdownWaitsForBlockingWorkATaskGivesWhileItWaits) {
  TaskRuntime runtime(1, 1);
  std::atomic<bool> blocking_done{false};
  std::promise<void> task_started;
  runtime.spawn([&] {
    task_started.set_value();
    // Still running when the shutdown begins; the blocking pool has not
    // started yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    runtime.spawn_blocking([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      blocking_done = true;
    });
  });
  task_started.get_future().wait();
  runtime.shutdown();
  EXPECT_TRUE(blocking_done);

  // Work given after the shutdown is refused: no pool starts for it.
  const std::size_t after = threads_of_this_process();
  std::atomic<bool> late_ran{false};
  runtime.spawn([&] { late_ran = true; });
  runtime.spawn_blocking([&] { late_ran = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(threads_of_this_process(), after);
}

}  // namespace
}  // namespace korval
