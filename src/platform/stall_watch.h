#pragma once
// Whether a child shows progress: the bytes it has read (the kernel's count,
// so a child waiting on a pipe or a hung mount shows none) and whatever its
// caller counts as progress (a step of ffmpeg's report). A child that shows
// none for its limit has stalled and is to be ended.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace korval::platform {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Without a limit the child never stalls.
  StallWatch(pid_t pid, std::optional<std::chrono::milliseconds> limit);

  // Progress now: the limit runs again from here. Any thread may tell it.
  void progressed();
  // True once the limit has passed without progress. Asked from one thread
  // at a time, a few times a second at most is enough.
  bool stalled();

 private:
  const pid_t pid_;
  const std::optional<std::chrono::milliseconds> limit_;
  std::mutex mu_;
  Clock::time_point last_progress_, last_look_;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace korval::platform
