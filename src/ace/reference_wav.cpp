#include "ace/reference_wav.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/ffmpeg_progress.h"
#include "platform/file_reader.h"
#include "platform/held_input.h"
#include "platform/folders.h"
#include "platform/output_files.h"
#include "platform/process.h"
#include "platform/work_entries.h"

namespace korval::ace {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kErrorTailChars = 240;
// Enough bytes for 240 characters of any width, and a cut character at the front.
constexpr std::size_t kKeptErrorBytes = 4096;

}  // namespace

Result<std::string> convert_to_reference_wav(const fs::path& ffmpeg, const fs::path& input,
                                             const std::string& rate, const fs::path& temp_parent,
                                             std::chrono::milliseconds time_limit,
                                             std::chrono::milliseconds stall_limit) {
  // A pipe or device named like a song would hold ffmpeg (and a worker)
  // until the time limit: ffmpeg reads the file opened and checked here,
  // whatever the name points to by then.
  auto held = platform::HeldInput::open(input.string());
  if (!held) return Err(fmt::format("原曲转 wav 失败：{}", held.error()));
  // A fixed name in the shared temporary folder could be planted or raced by
  // another user (or by a second upload of ours): the WAV gets a folder of
  // its own that only this user may enter.
  auto dir = platform::PrivateWorkFolder::make(temp_parent, "korval-ace-");
  if (!dir) return Err(fmt::format("原曲转 wav 失败：{}", dir.error()));
  const fs::path out =
      dir->path() / fmt::format("korval-ace-ref-{}-{}.wav", platform::current_process_id(), rate);

  // "file:" keeps a name such as "http://…" or "concat:…" a local file.
  auto output = platform::output_file_argument(out);
  if (!output) return Err(fmt::format("原曲转 wav 失败：{}", output.error()));
  std::vector<std::string> argv = {ffmpeg.string()};
  const auto& progress = platform::ffmpeg_progress_options();
  argv.insert(argv.end(), progress.begin(), progress.end());
  argv.insert(argv.end(), {"-y", "-i", held->argument(), "-ac", "2", "-ar", rate, "-sample_fmt", "s16", "-t",
                           "240", *output});
  // Only the end of ffmpeg's error output is shown, however long it runs.
  std::string err_tail;
  platform::RunOptions options;
  options.time_limit = time_limit;
  platform::limit_ffmpeg_stall(options, stall_limit);
  options.inherited_fds = {held->fd()};
  options.capture_limit = 0;
  options.on_stderr = [&err_tail](const std::string& chunk) {
    err_tail += chunk;
    if (err_tail.size() > kKeptErrorBytes) err_tail.erase(0, err_tail.size() - kKeptErrorBytes);
  };
  auto run = platform::run_process(argv, options);
  if (!run) return Err(fmt::format("无法启动 ffmpeg：{}", run.error()));
  std::error_code ec;
  if (run->timed_out) return Err("原曲转 wav 失败：ffmpeg 处理超时");
  if (run->stalled) return Err(fmt::format("原曲转 wav 失败：{}", platform::ffmpeg_stall_text(stall_limit)));
  if (run->exit_code != 0 || !fs::exists(out, ec)) {
    return Err(fmt::format("原曲转 wav 失败：{}", last_characters(err_tail, kErrorTailChars)));
  }
  auto bytes = platform::read_whole_file(out);
  if (!bytes) return Err(fmt::format("读取转码结果失败：{}", bytes.error()));
  return std::move(*bytes);
}

}  // namespace korval::ace
