#pragma once
// The shared asynchronous runtime of task commands: a small pool that runs
// the tasks and a larger pool for their blocking work. Each pool starts its
// threads when it is first given work: at start the program makes none, so
// the page starts loading sooner and a session that never runs a task holds
// no idle threads.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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
  // Blocking work of one lane (a command, or commands that wait for the same
  // thing): at most `limit` of its jobs hold a thread at once; the others
  // wait in the lane's queue, in order, holding none. So a burst of calls
  // that wait on a lock, a child or a slow host never takes every thread
  // from the quick commands.
  void spawn_blocking_in_lane(const std::string& lane, unsigned limit, std::function<void()> job);
  unsigned blocking_threads() const { return blocking_.threads; }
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
  // Runs a job of the lane, then hands its thread's place to the next job waiting.
  void run_in_lane(const std::string& lane, std::function<void()> job);

  struct Lane {
    unsigned running = 0;
    std::deque<std::function<void()>> waiting;
  };

  std::mutex mutex_;
  bool shut_down_ = false;
  Pool tasks_;
  Pool blocking_;
  std::mutex lanes_mutex_;
  std::map<std::string, Lane, std::less<>> lanes_;
};

}  // namespace korval
