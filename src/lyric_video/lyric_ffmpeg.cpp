/*
 * Assembles ffmpeg's option lists and runs ffmpeg as a child process, reducing each run to an exit
 * code, a stall flag and a bounded piece of error text. The small lists are joined into larger
 * ones on first use, so an option changed in one place reaches every list built from it. A run
 * that started is handed back as a value even when ffmpeg failed, so a caller has to look at the
 * exit code and the stall flag before turning the run into a message with the text functions at
 * the end.
 */
#include "lyric_video/lyric_ffmpeg.h"

#include <cerrno>

#include "base/utf8.h"
#include "platform/ffmpeg_progress.h"
#include "platform/os_error.h"
#include "platform/output_files.h"
#include "tracks/ffmpeg_locator.h"

namespace korval::lyric_video {

namespace {
// Enough bytes for the longest tail shown (500 characters of up to four bytes).
constexpr std::size_t kKeptErrorBytes = 4096;
// ffmpeg describes its inputs in the first few kilobytes.
constexpr std::size_t kKeptHeadBytes = 1024 * 1024;
}  // namespace

std::filesystem::path find_ffmpeg(const CommandContext& ctx) { return tracks::find_ffmpeg(ctx.resource_dir); }

const std::vector<std::string>& video_encoder_args() {
  static const std::vector<std::string> args = {"-c:v", "libx264", "-preset",  "veryfast",
                                                "-crf", "20",      "-pix_fmt", "yuv420p"};
  return args;
}

const std::vector<std::string>& audio_encoder_args() {
  static const std::vector<std::string> args = {"-c:a", "aac", "-b:a", "192k"};
  return args;
}

const std::vector<std::string>& file_output_args() {
  static const std::vector<std::string> args = {"-shortest", "-movflags", "+faststart"};
  return args;
}

// `first` is taken by value, so the result grows in the callee's own copy and the shared static
// lists passed in stay unchanged.
std::vector<std::string> joined_args(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

const std::vector<std::string>& audio_output_args() {
  static const std::vector<std::string> args = joined_args(audio_encoder_args(), file_output_args());
  return args;
}

// The order is video encoder, audio encoder, then file options. The list names no output, which
// has to follow it on the command line.
const std::vector<std::string>& mux_encoder_args() {
  static const std::vector<std::string> args = joined_args(video_encoder_args(), audio_output_args());
  return args;
}

std::string file_input(const std::string& path) { return platform::input_file_argument(path); }

Result<FfmpegRun> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                             const FfmpegCall& call) {
  // Not found beside the program nor on PATH: the system's own words for it.
  if (ffmpeg.empty()) return platform::os_failure(ENOENT);
  const ErrorKeep keep = call.keep;
  // The progress options go straight after the program's name, ahead of `args`, because ffmpeg
  // applies options to the file named after them and `args` may end with the output.
  std::vector<std::string> argv = joined_args({ffmpeg.string()}, platform::ffmpeg_progress_options());
  argv.insert(argv.end(), args.begin(), args.end());
  FfmpegRun outcome;
  platform::RunOptions options;
  platform::limit_ffmpeg_stall(options, call.stall_limit);
  options.inherited_fds = call.inputs;
  if (keep == ErrorKeep::Head) {
    options.capture_limit = kKeptHeadBytes;
  } else {
    options.capture_limit = 0;
    // The callback writes into `outcome` by reference, so `outcome` has to be declared before the
    // run and outlive it.
    options.on_stderr = [&outcome](const std::string& chunk) {
      outcome.err += chunk;
      // Drops the oldest bytes: 4000 kept plus a chunk of 1000 makes 5000, so the first 904 go.
      // The cut may fall inside a multi-byte character.
      if (outcome.err.size() > kKeptErrorBytes) outcome.err.erase(0, outcome.err.size() - kKeptErrorBytes);
    };
  }
  auto run = platform::run_process(argv, options);
  if (!run) return run.err();
  outcome.exit_code = run->exit_code;
  outcome.stalled = run->stalled;
  if (keep == ErrorKeep::Head) outcome.err = std::move(run->err);
  // Has to come after the captured start is moved in, which would otherwise overwrite the stall's
  // text.
  if (outcome.stalled) outcome.err = platform::ffmpeg_stall_text(call.stall_limit);
  return outcome;
}

std::string error_tail(const FfmpegRun& run, std::size_t count) { return last_characters(run.err, count); }

std::string failure_text(const FfmpegRun& run, std::size_t count) {
  // A stalled run's error output is the stall's text alone.
  return error_tail(run, run.stalled ? run.err.size() : count);
}

}  // namespace korval::lyric_video
