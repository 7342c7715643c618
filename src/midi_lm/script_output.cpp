/*
 * Feeds a child's output to a callback line by line; the end of output counts as success here, and
 * the exit code is left to the caller.
 */
#include "midi_lm/script_output.h"

#include <fmt/format.h>

#include "stem_sep/runtime_text.h"

namespace korval::midi_lm {

Status read_script_lines(platform::PipedChild& child, std::chrono::milliseconds silence,
                         const std::string& what, const std::function<void(const std::string&)>& on_line) {
  using platform::PipedChild;
  while (true) {
    // The deadline is renewed for each read, so it limits silence, not the whole run.
    auto read = child.read_line(platform::PipedChild::Clock::now() + silence);
    if (!read) return read.err();
    if (read->end == platform::PipedChild::LineEnd::EndOfStream) return {};
    if (read->end == platform::PipedChild::LineEnd::TimedOut) {
      child.kill();
      (void)child.wait();
      return Err(
          fmt::format("{}进程无响应：{} 秒没有输出，已结束该进程", what, stem_sep::seconds_text(silence)));
    }
    on_line(read->line);
  }
}

}  // namespace korval::midi_lm
