#include "lyric_video/transcription_run.h"

#include <filesystem>

#include <fmt/format.h>

#include "lyric_video/transcript_reader.h"
#include "lyric_video/whisper_launch.h"
#include "platform/directory.h"
#include "platform/piped_child.h"

namespace korval::lyric_video {

Result<LyricVideoResult> run_transcription(const CommandContext& ctx, const std::string& input_path) {
  auto script = find_lyric_script(ctx);
  if (!script) return script.err();
  std::error_code ec;
  if (!std::filesystem::exists(input_path, ec)) return Err(fmt::format("音频不存在：{}", input_path));
  // A pipe or device named like a song would hold the script until the
  // silence limit: only regular files go in.
  if (auto regular = platform::check_regular_file(input_path); !regular)
    return Err(fmt::format("无法读取音频：{}（{}）", regular.error(), input_path));
  auto python = find_whisper_python(ctx);
  if (!python) return python.err();

  platform::ChildSpec spec;
  spec.program = *python;
  // The script takes the song as its one positional argument: a relative
  // name such as "-h.mp3" would be read as an option, an absolute path never.
  const std::filesystem::path song = std::filesystem::absolute(input_path, ec);
  if (ec) return Err(fmt::format("无法读取音频：{}（{}）", ec.message(), input_path));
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
  while (true) {
    auto read = child.read_line(platform::PipedChild::Clock::now() + silence);
    if (!read) return read.err();
    if (read->end == platform::PipedChild::LineEnd::TimedOut) return Err("听写进程长时间没有输出，已停止");
    if (read->end == platform::PipedChild::LineEnd::EndOfStream) break;
    std::string_view line = read->line;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto taken = reader.take(line); !taken) return Err(taken.error());
  }
  auto code = child.wait();
  if (!code) return code.err();
  return reader.outcome(*code);
}

}  // namespace korval::lyric_video
