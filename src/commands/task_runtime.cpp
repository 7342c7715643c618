#include "commands/task_runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace korval {

TaskRuntime::TaskRuntime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(std::make_unique<asio::thread_pool>(task_threads)),
      blocking_(std::make_unique<asio::thread_pool>(blocking_threads)) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::spawn(std::function<void()> task) { asio::post(*tasks_, std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> job) { asio::post(*blocking_, std::move(job)); }

void TaskRuntime::shutdown() {
  tasks_->join();
  blocking_->join();
}

}  // namespace korval
