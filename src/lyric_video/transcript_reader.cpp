/*
 * Turns each output line into page events and remembered state, from which the run's end is
 * judged. take() runs once per line: it first settles whether the script is waiting or has moved
 * on, then passes progress and finished lyrics to the page at once, while errors and the final
 * result are only stored. outcome() weighs those against the exit code, so it belongs after the
 * last take().
 */
#include "lyric_video/transcript_reader.h"

#include <cstdint>

#include <fmt/format.h>

namespace korval::lyric_video {
namespace {

// A value of the wrong type counts as missing: "percent": "5" would give 0 here.
double number_or_zero(const Json& line, const char* key) {
  auto it = line.find(key);
  return it != line.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string string_or_empty(const Json& line, const char* key) {
  auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The line's position when the script gave a whole number that is not negative.
std::uint64_t index_of(const Json& line) {
  auto it = line.find("index");
  if (it == line.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A negative or fractional index, such as -1 or 2.0, falls through to 0, the same as a missing
  // one.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return 0;
}

}  // namespace

Status TranscriptReader::take(std::string_view text) {
  Json line = parse_outside_json(text);
  // Set before the line is checked, so even a line that is not JSON ends the waiting state and
  // counts as movement.
  waiting_ = false;
  moved_ = true;
  if (line.is_discarded() || !line.is_object()) return {};
  if (auto note = line.find("waiting"); note != line.end() && note->is_boolean() && note->get<bool>()) {
    waiting_ = true;
    const double received = number_or_zero(line, "received");
    // Notes saying 0, 0, 4096, 4096 give false, false, true, false, as received_ starts at 0.
    moved_ = received != received_;
    received_ = received;
  }

  if (auto error = line.find("error"); error != line.end() && error->is_string())
    last_error_ = error->get<std::string>();

  const double heard = number_or_zero(line, "heard");
  const std::string language = string_or_empty(line, "language");
  const double duration = number_or_zero(line, "duration");

  auto message = line.find("message");
  auto percent = line.find("percent");
  if (message != line.end() && message->is_string() && percent != line.end() && percent->is_number()) {
    OJson progress = OJson::object();
    progress["message"] = message->get<std::string>();
    progress["percent"] = percent->get<double>();
    progress["heard"] = heard;
    progress["language"] = language;
    progress["duration"] = duration;
    ctx_.emit("lyric-video-progress", progress);
  }

  if (auto sung = line.find("line"); sung != line.end()) {
    // An unreadable lyric is dropped and the run goes on, unlike an unreadable final result.
    if (auto read = read_lyric_line(*sung)) {
      OJson event = OJson::object();
      event["line"] = to_json(*read);
      event["index"] = index_of(line);
      event["language"] = language;
      event["duration"] = duration;
      ctx_.emit("lyric-video-line", event);
    }
  }

  if (auto done = line.find("done"); done != line.end() && done->is_boolean() && done->get<bool>()) {
    auto result = read_lyric_result(line);
    if (!result) return result.err();
    result_ = std::move(*result);
  }
  return {};
}

Result<LyricVideoResult> TranscriptReader::outcome(int exit_code) const {
  // A stored error wins even over exit code 0 and a complete result.
  if (last_error_) return Err(*last_error_);
  if (exit_code != 0) return Err(fmt::format("听写进程退出：{}", exit_code_text(exit_code)));
  if (result_) return *result_;
  return Err("没有返回歌词");
}

std::string exit_code_text(int code) {
  // Unsigned, so that a negative code prints as its bits: -1 becomes 0xffffffff.
  const auto bits = static_cast<std::uint32_t>(code);
  if ((bits & 0x80000000u) != 0) return fmt::format("exit code: {:#x}", bits);
  return fmt::format("exit code: {}", code);
}

}  // namespace korval::lyric_video
