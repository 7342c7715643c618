#pragma once
// The recording's video encoded while the page is still drawing it. ffmpeg
// reads the recording through a pipe, fed by a thread of its own from the
// file the page's pieces are appended to (the page's commands never wait for
// ffmpeg), and writes H.264 into a file beside the recording; the mux at the
// end then only copies that video and encodes the song. Whatever goes wrong
// here is no failure of the export: the mux encodes the recording as before.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korval::lyric_video {

// A recording that gets no new bytes for this long was given up by the page
// (a failed draw or write): its encoder is stopped and its file removed.
inline constexpr std::chrono::milliseconds kPreEncodeIdleLimit{60000};

// The argument line after the program name: the recording from standard
// input, the video alone, encoded as the mux would, into `output_argument`.
std::vector<std::string> pre_encode_args(const std::string& output_argument);

// Starts encoding the issued, still empty recording `recording`. Nothing
// is started when ffmpeg is missing or cannot be started.
void start_pre_encode(const std::filesystem::path& ffmpeg, const std::string& recording,
                      std::chrono::milliseconds idle_limit = kPreEncodeIdleLimit);

// Tells the encoder of `recording` that `count` more bytes were appended.
// Never waits.
void pre_encode_appended(const std::string& recording, std::uint64_t count);

// The encoded video, removed when this goes.
class EncodedVideo {
 public:
  explicit EncodedVideo(std::filesystem::path path) : path_(std::move(path)) {}
  EncodedVideo(EncodedVideo&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  EncodedVideo& operator=(EncodedVideo&&) = delete;
  EncodedVideo(const EncodedVideo&) = delete;
  EncodedVideo& operator=(const EncodedVideo&) = delete;
  ~EncodedVideo();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Ends the encoder's input at the recording's present end and waits for it:
// the video when every byte went through and ffmpeg succeeded, else nothing
// (and no file left). The encoder is forgotten either way.
std::optional<EncodedVideo> finish_pre_encode(const std::string& recording);

// Stops the encoder of `recording`, if any, and removes its file.
void discard_pre_encode(const std::string& recording);

}  // namespace korval::lyric_video
