#pragma once
// The shared asynchronous runtime of task commands: a small pool that runs
// the tasks and a larger pool for their blocking work. Each pool starts its
// threads when it is first given work: at start the program makes none, so
// the page starts loading sooner and a session that never runs a task holds
// no idle threads.
#include <condition_variable>
#include <cstdint>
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
  // wait in the lane's queue, in order, holding none. All lanes together
  // hold at most `lane_cap()` threads: past it only a lane that holds no
  // thread starts a job (on a thread of its own when the pool is full), and
  // the rest wait, the oldest first to start when a place is free. So a
  // burst of calls that wait on a lock, a child or a slow host, of one
  // command or of many, never takes every thread from the quick commands.
  void spawn_blocking_in_lane(const std::string& lane, unsigned limit, std::function<void()> job);
  unsigned blocking_threads() const { return blocking_.threads; }
  // Three quarters of the blocking threads.
  unsigned lane_cap() const { return blocking_.threads - blocking_.threads / 4; }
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
  struct Waiting {
    std::uint64_t order;
    std::function<void()> job;
  };
  struct Lane {
    unsigned limit = 1;
    unsigned running = 0;
    std::deque<Waiting> waiting;
  };
  // Whether a job of `lane` may start now (`lanes_mutex_` held).
  bool may_start(const Lane& lane) const;
  // Starts a job of the lane, counted as running (`lanes_mutex_` held): on
  // the pool while it has a free thread, else on a thread of its own.
  void start_in_lane(const std::string& lane, std::function<void()> job);
  // Runs a job of the lane, then gives its place to the oldest waiting jobs that may start.
  void run_in_lane(const std::string& lane, const std::function<void()>& job);

  std::mutex mutex_;
  bool shut_down_ = false;
  Pool tasks_;
  Pool blocking_;
  std::mutex lanes_mutex_;
  std::condition_variable own_threads_done_;
  std::map<std::string, Lane, std::less<>> lanes_;
  unsigned lane_jobs_running_ = 0;
  unsigned own_threads_ = 0;  // jobs running on threads of their own
  std::uint64_t next_order_ = 0;
};

}  // namespace korval
