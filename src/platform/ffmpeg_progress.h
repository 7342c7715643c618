#pragma once
// ffmpeg's own progress report, read to tell a working ffmpeg from one that
// waits for ever (an input that never delivers, a hung mount).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/stall_watch.h"

namespace korval::platform {

// The options (global, before the first input) that have ffmpeg write its
// progress report to standard output, and no statistics to its error output.
const std::vector<std::string>& ffmpeg_progress_options();

// Ends ffmpeg once, for `limit`, its report has shown no new frame, size or
// time and it has read nothing: `options.stall_limit` and what counts as progress.
void limit_ffmpeg_stall(RunOptions& options, std::chrono::milliseconds limit);

// Reads the report piece by piece: whether a piece showed progress.
class FfmpegProgressReader {
 public:
  bool progressed(const std::string& chunk);

 private:
  std::string partial_;
  std::string frame_, size_, time_;
};

// Reads the report of an ffmpeg the caller talks to itself (`PipedChild`)
// from `fd`, its standard output, on a thread of its own until the stream
// ends, then closes `fd`: each step of it is progress for `watch`.
void watch_ffmpeg_progress(int fd, std::shared_ptr<StallWatch> watch);

// The text of a run ended by the limit.
std::string ffmpeg_stall_text(std::chrono::milliseconds limit);

}  // namespace korval::platform
