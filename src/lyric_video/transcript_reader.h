#pragma once
// The transcription script's standard output, one JSON line at a time: the
// keys each line carries say what it is (an error, progress, a finished
// line, the final result), and a line may carry several of them.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/command_context.h"
#include "lyric_video/lyric_records.h"

namespace korval::lyric_video {

class TranscriptReader {
 public:
  explicit TranscriptReader(const CommandContext& ctx) : ctx_(ctx) {}

  // Handles one line of output (its "\n" and a "\r" before it removed);
  // emits "lyric-video-progress" and "lyric-video-line" as the line asks. A
  // line that is not JSON is skipped; a `done` line that is no valid result
  // fails with the reader's text, and the run ends there.
  Status take(std::string_view line);

  // The outcome once the script has ended with `exit_code`: the last error
  // line, else a failed exit, else the last result, else "no lyrics".
  Result<LyricVideoResult> outcome(int exit_code) const;

  // Whether the last line was the script's waiting note (it waits for the
  // model to be fetched or loaded), and whether it showed the script moved
  // on: every other line does, a note only when the bytes it says were
  // received differ from the note before. The note tells the user the
  // script is alive; it is no progress.
  bool waiting() const { return waiting_; }
  bool moved() const { return moved_; }

 private:
  const CommandContext& ctx_;
  std::optional<std::string> last_error_;
  std::optional<LyricVideoResult> result_;
  bool waiting_ = false;
  bool moved_ = true;
  double received_ = 0;
};

// "exit code: 2"; codes with the top bit set in hexadecimal ("exit code: 0xc0000005").
std::string exit_code_text(int code);

}  // namespace korval::lyric_video
