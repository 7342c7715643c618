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
