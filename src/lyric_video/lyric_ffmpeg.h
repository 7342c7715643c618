#pragma once
// ffmpeg as the lyric-video commands find and run it, and the output options
// every lyric-video export shares.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/command_context.h"
#include "platform/process.h"

namespace korval::lyric_video {

// ffmpeg beside the program, else the one on PATH; empty when neither exists.
std::filesystem::path find_ffmpeg(const CommandContext& ctx);

// H.264 at quality 20 (veryfast, 4:2:0), AAC at 192 kbit/s, ending with the
// shortest input, the index at the front for progressive playback.
const std::vector<std::string>& mux_encoder_args();
// Its two halves: the video's encoder, and the song's with the file's options.
const std::vector<std::string>& video_encoder_args();
const std::vector<std::string>& audio_output_args();
// The song's encoder alone, without the options of the finished file.
const std::vector<std::string>& audio_encoder_args();
// The file's options alone: the shortest input's end, the index at the front.
const std::vector<std::string>& file_output_args();

// `first` followed by `then`: option lists put together.
std::vector<std::string> joined_args(std::vector<std::string> first, const std::vector<std::string>& then);

// An input named so that ffmpeg reads it as a local file: a name such as
// "concat:a|b" or "http://…" would otherwise pick another protocol.
std::string file_input(const std::string& path);

struct FfmpegRun {
  int exit_code = -1;
  bool stalled = false;  // ended by the stall limit
  std::string err;       // standard error, raw bytes: its start or its end, as asked
};

// Which part of the error output is kept: the end (for a failure's text),
// or the start (where ffmpeg describes its inputs).
enum class ErrorKeep { Tail, Head };

struct FfmpegCall {
  // ffmpeg is ended once it has made nothing and read nothing for this long.
  std::chrono::milliseconds stall_limit;
  // The held inputs (`platform::HeldInput`) its arguments name.
  std::vector<int> inputs;
  ErrorKeep keep = ErrorKeep::Tail;
};

// Runs ffmpeg with `args` and its standard input closed, keeping a bounded
// part of its error output however much it writes. The failure is the
// system's text when it cannot be started (an empty `ffmpeg`: "not found").
Result<FfmpegRun> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                             const FfmpegCall& call);

// The last `count` characters of the error output, invalid bytes replaced.
std::string error_tail(const FfmpegRun& run, std::size_t count);
// Why a run failed: the stall, else the last `count` characters of its error output.
std::string failure_text(const FfmpegRun& run, std::size_t count);

}  // namespace korval::lyric_video
