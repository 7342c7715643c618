/*
 * Runs the separation script in a process of its own and turns its output lines into one result.
 * Each parsed reply goes to the watch, which sets how long the next read may wait; status replies
 * are forwarded as progress, while done and error replies are kept until the stream ends. Only
 * then are the exit code and standard error weighed.
 */
#include "stem_sep/one_shot.h"

#include <optional>

#include <fmt/format.h>

#include "base/text_util.h"
#include "base/utf8.h"
#include "platform/piped_child.h"
#include "stem_sep/progress.h"
#include "stem_sep/progress_watch.h"
#include "stem_sep/python_command.h"
#include "stem_sep/runtime_text.h"

namespace korval::stem_sep {

Result<SeparationResult> run_one_shot(const CommandContext& ctx, const SeparatorLaunch& launch,
                                      const SeparationJob& job) {
  platform::ChildSpec spec = runtime_python_command(launch.python);
  add_torch_env(spec, launch.torch_dir);
  // "--name=value": no value, whatever it starts with, is read as an option.
  spec.args = {"-u",
               launch.script.string(),
               "--input=" + job.input,
               "--out-dir=" + job.out_dir,
               "--model=" + job.model,
               "--device=" + job.device};
  // Its input is /dev/null: the script must never wait on the program's own.
  auto started = platform::PipedChild::start(spec, platform::ChildInput::DevNull);
  if (!started) return Err(fmt::format("启动分离进程失败：{}", started.error()));
  platform::PipedChild& child = **started;
  platform::ErrorCollector errors(child.release_stderr());

  std::optional<SeparationResult> done;
  std::optional<std::string> error;
  const auto& limits = ctx.settings.stem_sep;
  ProgressWatch watch(limits.reply_silence_limit, limits.progress_limit);
  while (true) {
    // The deadline is worked out anew for each line, so even a line that is no reply restarts the
    // silence limit, though not the progress limit.
    auto read = child.read_line(watch.next_deadline());
    if (!read) return read.err();
    if (read->end == platform::PipedChild::LineEnd::EndOfStream) break;
    if (read->end == platform::PipedChild::LineEnd::TimedOut) {
      // The child is waited for after the kill so that it is reaped before returning.
      child.kill();
      (void)child.wait();
      // Both limits end in the same timeout; the watch tells which one ran out.
      if (watch.stalled()) return Err(stalled_text(limits.progress_limit));
      return Err(fmt::format("分离进程无响应：{} 秒没有输出，已结束该进程",
                             seconds_text(limits.reply_silence_limit)));
    }
    auto reply = parse_reply_line(read->line);
    if (!reply) continue;
    watch.saw(*reply);
    const std::string type = reply_type(*reply);
    if (type == "status") {
      forward_status_line(ctx, *reply);
    } else if (type == "done") {
      done = done_result(*reply, job.model);
    } else if (type == "error") {
      auto message = reply->find("message");
      error = message != reply->end() && message->is_string() ? message->get<std::string>() : "分离失败";
      // An empty message says nothing, so it is dropped and the exit code and standard error
      // explain the failure instead.
      if (error->empty()) error.reset();
    }
  }
  auto code = child.wait();
  if (!code) return code.err();
  // A done reply without stems is no success and falls through to the error texts.
  if (done && !done->stems.empty()) return *done;
  if (error) return Err(*error);
  const std::string text(trim_unicode_whitespace(to_valid_utf8(errors.text(std::chrono::seconds(2)))));
  if (*code != 0 && !text.empty()) return Err(fmt::format("分离失败：{}", text));
  if (*code != 0) return Err(fmt::format("分离进程退出码 {}", *code));
  if (!text.empty()) return Err(fmt::format("分离未返回结果：{}", text));
  return Err("分离未返回结果");
}

}  // namespace korval::stem_sep
