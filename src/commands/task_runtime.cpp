#include "commands/task_runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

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
  std::lock_guard lock(lanes_mutex_);
  Lane& l = lanes_[lane];
  l.limit = std::max(1u, limit);
  if (!l.waiting.empty() || !may_start(l)) {
    l.waiting.push_back({next_order_++, std::move(job)});
    return;
  }
  start_in_lane(lane, std::move(job));
}

bool TaskRuntime::may_start(const Lane& lane) const {
  if (lane.running >= lane.limit) return false;
  // Past the cap a command whose calls hold no thread still gets one: its
  // calls are not the ones that wait.
  return lane_jobs_running_ < lane_cap() || lane.running == 0;
}

void TaskRuntime::start_in_lane(const std::string& lane, std::function<void()> job) {
  ++lanes_[lane].running;
  const bool pool_has_room = lane_jobs_running_ < blocking_.threads;
  ++lane_jobs_running_;
  if (pool_has_room) {
    spawn_blocking([this, lane, job = std::move(job)] { run_in_lane(lane, job); });
    return;
  }
  ++own_threads_;
  std::thread([this, lane, job = std::move(job)] {
    run_in_lane(lane, job);
    std::lock_guard done(lanes_mutex_);
    if (--own_threads_ == 0) own_threads_done_.notify_all();
  }).detach();
}

void TaskRuntime::run_in_lane(const std::string& lane, const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // The dispatcher's jobs answer their own failures; the lane's place
    // is given on all the same.
  }
  std::lock_guard lock(lanes_mutex_);
  --lane_jobs_running_;
  auto it = lanes_.find(lane);
  --it->second.running;
  // The oldest waiting jobs that may start now, one at a time: a freed
  // place may go to another lane's job, and past the cap each lane that
  // holds no thread may start one.
  for (;;) {
    Lane* oldest = nullptr;
    const std::string* oldest_name = nullptr;
    for (auto& [name, l] : lanes_) {
      if (l.waiting.empty() || !may_start(l)) continue;
      if (oldest == nullptr || l.waiting.front().order < oldest->waiting.front().order) {
        oldest = &l;
        oldest_name = &name;
      }
    }
    if (oldest == nullptr) break;
    std::function<void()> next = std::move(oldest->waiting.front().job);
    oldest->waiting.pop_front();
    start_in_lane(*oldest_name, std::move(next));
  }
  if (it->second.running == 0 && it->second.waiting.empty()) lanes_.erase(it);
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
  {
    std::unique_lock lock(lanes_mutex_);
    own_threads_done_.wait(lock, [&] { return own_threads_ == 0; });
  }
  join(blocking_);
  std::lock_guard lock(mutex_);
  shut_down_ = true;
}

}  // namespace korval
