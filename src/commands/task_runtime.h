#pragma once
// The shared asynchronous runtime of task commands: a small pool that runs
// the tasks and a larger pool for their blocking work.
#include <functional>
#include <memory>

namespace asio {
class thread_pool;
}

namespace korval {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned task_threads = 4, unsigned blocking_threads = 32);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> job);
  // Waits for everything queued so far; later work is refused.
  void shutdown();

 private:
  std::unique_ptr<asio::thread_pool> tasks_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace korval
