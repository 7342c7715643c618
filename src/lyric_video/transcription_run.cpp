#include "lyric_video/transcription_run.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/text_util.h"
#include "lyric_video/transcript_reader.h"
#include "lyric_video/whisper_launch.h"
#include "platform/directory.h"
#include "platform/piped_child.h"
#include "platform/process.h"

namespace korval::lyric_video {
namespace {

// How often the script's read count is looked at while it is quiet.
constexpr std::chrono::seconds kReadCountLook{1};

std::string model_stall_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  const std::string span = seconds >= 60 && seconds % 60 == 0 ? fmt::format("{} 分钟", seconds / 60)
                                                              : fmt::format("{} 秒", seconds);
  return fmt::format(
      "听写模型下载或载入已有 {}没有任何进展（下载没有收到数据，或载入卡住），已停止；请检查网络后重试",
      span);
}

}  // namespace

Result<LyricVideoResult> run_transcription(const CommandContext& ctx, const std::string& input_path) {
  auto script = find_lyric_script(ctx);
  if (!script) return script.err();
  std::error_code ec;
  if (!std::filesystem::exists(input_path, ec))
    return Err(fmt::format("音频不存在：{}", quoted_argument(input_path)));
  // A pipe or device named like a song would hold the script until the
  // silence limit: only regular files go in.
  if (auto regular = platform::check_regular_file(input_path); !regular)
    return Err(fmt::format("无法读取音频：{}（{}）", regular.error(), quoted_argument(input_path)));
  auto python = find_whisper_python(ctx);
  if (!python) return python.err();

  platform::ChildSpec spec;
  spec.program = *python;
  // The script takes the song as its one positional argument: a relative
  // name such as "-h.mp3" would be read as an option, an absolute path never.
  const std::filesystem::path song = std::filesystem::absolute(input_path, ec);
  if (ec) return Err(fmt::format("无法读取音频：{}（{}）", ec.message(), quoted_argument(input_path)));
  spec.args = {script->string(), song.string()};
  spec.env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  auto started = platform::PipedChild::start(spec, platform::ChildInput::DevNull);
  if (!started) return Err(fmt::format("无法启动 Python：{}", started.error()));
  // Every way out of this function that leaves the script running (a read
  // failure, an unreadable result, a silent script) ends and reaps it: the
  // child's destructor does.
  platform::PipedChild& child = **started;
  // Nothing of the script's standard error reaches the user, but a chatty
  // script must never stall on a full pipe.
  platform::drain_in_background(child.release_stderr());

  TranscriptReader reader(ctx);
  const auto silence = ctx.settings.lyric_video.silence_limit;
  const auto stall = ctx.settings.lyric_video.model_stall_limit;
  using Clock = platform::PipedChild::Clock;
  // While the script only says that it waits for its model, it has moved on
  // when the note says more bytes were received, or when it has read more
  // (the model's files as they are loaded; the kernel's count of its reads).
  auto last_line = Clock::now();
  auto last_moved = last_line;
  std::optional<std::uint64_t> bytes_read = platform::bytes_read_by(child.pid());
  while (true) {
    const auto deadline = std::min({last_line + silence, last_moved + stall, Clock::now() + kReadCountLook});
    auto read = child.read_line(deadline);
    if (!read) return read.err();
    const auto now = Clock::now();
    if (auto bytes = platform::bytes_read_by(child.pid()); bytes && bytes != bytes_read) {
      bytes_read = bytes;
      last_moved = now;
    }
    if (read->end == platform::PipedChild::LineEnd::TimedOut) {
      if (now >= last_line + silence) return Err("听写进程长时间没有输出，已停止");
      if (reader.waiting() && now >= last_moved + stall) return Err(model_stall_text(stall));
      continue;
    }
    if (read->end == platform::PipedChild::LineEnd::EndOfStream) break;
    last_line = now;
    std::string_view line = read->line;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto taken = reader.take(line); !taken) return Err(taken.error());
    if (reader.moved()) last_moved = now;
    if (reader.waiting() && now >= last_moved + stall) return Err(model_stall_text(stall));
  }
  auto code = child.wait();
  if (!code) return code.err();
  return reader.outcome(*code);
}

}  // namespace korval::lyric_video
