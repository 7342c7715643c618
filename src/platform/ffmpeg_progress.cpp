/*
 * Turns ffmpeg's key=value report into a yes or no on whether work advanced since the last piece.
 * The same line parser serves two routes: a callback placed in RunOptions, and a detached thread
 * that reads a descriptor and notifies a StallWatch. Each route has a reader of its own, because
 * the parser remembers the last values and any unfinished line.
 */
#include "platform/ffmpeg_progress.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

namespace korval::platform {

const std::vector<std::string>& ffmpeg_progress_options() {
  static const std::vector<std::string> options = {"-progress", "pipe:1", "-nostats"};
  return options;
}

bool FfmpegProgressReader::progressed(const std::string& chunk) {
  // A piece may end inside a line, so the tail waits for its newline: "frame=1" followed by "0\n"
  // is read once, as 10, and not first as 1.
  partial_ += chunk;
  bool moved = false;
  std::size_t start = 0;
  for (std::size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
    const std::string_view line(partial_.data() + start, end - start);
    start = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // fps, bitrate and speed change with the clock alone; these only when
    // something was made.
    std::string* kept = key == "frame"         ? &frame_
                        : key == "total_size"  ? &size_
                        : key == "out_time_us" ? &time_
                                               : nullptr;
    // The first value seen differs from the empty start and so counts as progress; a repeated one
    // does not.
    if (kept == nullptr || *kept == value) continue;
    kept->assign(value);
    moved = true;
  }
  // Only now may the handled lines go, since the views above point into this buffer.
  partial_.erase(0, start);
  return moved;
}

void limit_ffmpeg_stall(RunOptions& options, std::chrono::milliseconds limit) {
  options.stall_limit = limit;
  // Shared, so that copies of the callback keep feeding one reader with one set of last values.
  auto reader = std::make_shared<FfmpegProgressReader>();
  options.progress_in_stdout = [reader](const std::string& chunk) { return reader->progressed(chunk); };
}

void watch_ffmpeg_progress(int fd, std::shared_ptr<StallWatch> watch) {
  if (fd < 0) return;
  // Not joined: it ends by itself when the child and its group have gone.
  std::thread([fd, watch = std::move(watch)] {
    FfmpegProgressReader reader;
    char block[4096];
    while (true) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      // Zero is the end of the stream; a read error also ends the watching.
      if (n <= 0) break;
      if (reader.progressed(std::string(block, static_cast<std::size_t>(n)))) watch->progressed();
    }
    ::close(fd);
  }).detach();
}

std::string ffmpeg_stall_text(std::chrono::milliseconds limit) {
  // Whole seconds, rounded down but at least 1: 90500 ms gives 90, and 500 ms gives 1 rather than
  // 0.
  const auto seconds =
      std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return "ffmpeg 已有 " + std::to_string(seconds) + " 秒没有任何进展（输入可能无法读取），已停止";
}

}  // namespace korval::platform
