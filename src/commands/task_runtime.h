#pragma once
// The shared asynchronous runtime of task commands: a small pool that runs
// the tasks and a larger pool for their blocking work. Each pool starts its
// threads when it is first given work: at start the program makes none, so
// the page starts loading sooner and a session that never runs a task holds
// no idle threads.
#include <functional>
#include <memory>
#include <mutex>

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
  // Waits for everything queued so far, and for what that work queues in
  // turn; later work is refused.
  void shutdown();

 private:
  struct Pool {
    unsigned threads;
    std::unique_ptr<asio::thread_pool> pool;
  };
  // The pool, its threads started if this is its first work; null once the
  // runtime has shut down.
  asio::thread_pool* started(Pool& pool);
  void join(Pool& pool);

  std::mutex mutex_;
  bool shut_down_ = false;
  Pool tasks_;
  Pool blocking_;
};

}  // namespace korval
