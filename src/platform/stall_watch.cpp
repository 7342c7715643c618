#include "platform/stall_watch.h"

#include "platform/process.h"

namespace korval::platform {

StallWatch::StallWatch(pid_t pid, std::optional<std::chrono::milliseconds> limit)
    : pid_(pid), limit_(limit), last_progress_(Clock::now()), last_look_(last_progress_) {}

void StallWatch::progressed() {
  std::lock_guard lock(mu_);
  last_progress_ = Clock::now();
}

bool StallWatch::stalled() {
  if (!limit_) return false;
  const auto now = Clock::now();
  std::lock_guard lock(mu_);
  // The count is looked at a few times a second, not on every chunk.
  if (now - last_look_ >= std::chrono::milliseconds(250)) {
    last_look_ = now;
    auto read = bytes_read_by(pid_);
    if (read && *read != bytes_read_) {
      bytes_read_ = *read;
      last_progress_ = now;
    }
  }
  return now - last_progress_ > *limit_;
}

}  // namespace korval::platform
