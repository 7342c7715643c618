#include "commands/task_runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace korval {

TaskRuntime::TaskRuntime(unsigned task_threads, unsigned blocking_threads)
    : tasks_{task_threads, nullptr}, blocking_{blocking_threads, nullptr} {}

TaskRuntime::~TaskRuntime() { shutdown(); }

asio::thread_pool* TaskRuntime::started(Pool& pool) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return nullptr;
  if (!pool.pool) pool.pool = std::make_unique<asio::thread_pool>(pool.threads);
  return pool.pool.get();
}

void TaskRuntime::spawn(std::function<void()> task) {
  if (auto* pool = started(tasks_)) asio::post(*pool, std::move(task));
}

void TaskRuntime::spawn_blocking(std::function<void()> job) {
  if (auto* pool = started(blocking_)) asio::post(*pool, std::move(job));
}

void TaskRuntime::spawn_blocking_in_lane(const std::string& lane, unsigned limit, std::function<void()> job) {
  {
    std::lock_guard lock(lanes_mutex_);
    Lane& l = lanes_[lane];
    if (l.running >= limit) {
      l.waiting.push_back(std::move(job));
      return;
    }
    ++l.running;
  }
  run_in_lane(lane, std::move(job));
}

void TaskRuntime::run_in_lane(const std::string& lane, std::function<void()> job) {
  spawn_blocking([this, lane, job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // The dispatcher's jobs answer their own failures; the lane's place
      // is given on all the same.
    }
    std::function<void()> next;
    {
      std::lock_guard lock(lanes_mutex_);
      auto it = lanes_.find(lane);
      if (it->second.waiting.empty()) {
        if (--it->second.running == 0) lanes_.erase(it);
        return;
      }
      next = std::move(it->second.waiting.front());
      it->second.waiting.pop_front();
    }
    run_in_lane(lane, std::move(next));
  });
}

void TaskRuntime::join(Pool& pool) {
  asio::thread_pool* threads = nullptr;
  {
    std::lock_guard lock(mutex_);
    threads = pool.pool.get();
  }
  // Joined outside the lock: the work being waited for may still hand work
  // on, and start the other pool doing so.
  if (threads != nullptr) threads->join();
}

void TaskRuntime::shutdown() {
  // Tasks first: while they finish they may still give blocking work.
  join(tasks_);
  join(blocking_);
  std::lock_guard lock(mutex_);
  shut_down_ = true;
}

}  // namespace korval
