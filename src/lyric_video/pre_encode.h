#pragma once
// The recording's video encoded while the page is still drawing it. ffmpeg
// reads the recording through a pipe, fed by a thread of its own from the
// file the page's pieces are appended to (the page's commands never wait for
// ffmpeg), and writes H.264 into a file beside the recording; the mux at the
// end then only copies that video and encodes the song. Whatever goes wrong
// here is no failure of the export: the mux encodes the recording as before.
// A feed that ends without an export (the idle or the stall limit, a failed
// read or write, an ffmpeg that ended, a discard) ends and reaps the
// recording's encoders, the song's too, removes their files and forgets
// them, whichever way it ended.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.h"

namespace korval::lyric_video {

// A recording that gets no new bytes for this long was given up by the page
// (a failed draw or write): its encoders are stopped and their files removed.
inline constexpr std::chrono::milliseconds kPreEncodeIdleLimit{60000};

struct PreEncodeLimits {
  // ffmpeg is ended once it has taken nothing of the bytes it was given and
  // its report has shown no progress for this long (the export's own ffmpeg
  // stall limit), and once its input has ended and it shows none.
  std::chrono::milliseconds stall;
  std::chrono::milliseconds idle = kPreEncodeIdleLimit;
};

// The argument line after the program name: the recording from standard
// input, the video alone, encoded as the mux would, into `output_argument`.
std::vector<std::string> pre_encode_args(const std::string& output_argument);

// Starts encoding the issued, still empty recording `recording`. Nothing
// is started when ffmpeg is missing or cannot be started.
void start_pre_encode(const std::filesystem::path& ffmpeg, const std::string& recording,
                      const PreEncodeLimits& limits);

// The argument line after the program name for the picture export: the
// storyboard `clips` (their inputs as ffmpeg reads them) composed under the
// recording from standard input by the filter script at `script`, the video
// alone, encoded as the export would, into `output_argument`.
std::vector<std::string> picture_pre_encode_args(const std::vector<PictureExportClip>& clips,
                                                 const std::string& script,
                                                 const std::string& output_argument);

// Starts composing the storyboard `clips` under the issued, still empty
// recording `recording` as its pieces come. Nothing is started when ffmpeg
// is missing or cannot be started, or a footage file cannot be opened.
void start_picture_pre_encode(const std::filesystem::path& ffmpeg, const std::string& recording,
                              const std::vector<PictureExportClip>& clips, const PreEncodeLimits& limits);

// The argument line after the program name: the song's first audio stream,
// encoded as the mux would, into `output_argument`.
std::vector<std::string> song_pre_encode_args(const std::string& song, const std::string& output_argument);

// Starts encoding `song` beside the recording whose encoder was just
// started. Nothing is started for a song that is no regular file.
void start_song_pre_encode(const std::filesystem::path& ffmpeg, const std::string& recording,
                           const std::string& song);

// Tells the encoder of `recording` that `count` more bytes were appended.
// Never waits.
void pre_encode_appended(const std::string& recording, std::uint64_t count);

// An encoded file, removed when this goes.
class EncodedFile {
 public:
  explicit EncodedFile(std::filesystem::path path) : path_(std::move(path)) {}
  EncodedFile(EncodedFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  EncodedFile& operator=(EncodedFile&&) = delete;
  EncodedFile(const EncodedFile&) = delete;
  EncodedFile& operator=(const EncodedFile&) = delete;
  ~EncodedFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct PreEncoded {
  std::optional<EncodedFile> video;
  std::optional<EncodedFile> song;
};

// Ends the encoder's input at the recording's present end and waits for it
// and for the song's: the video when every byte went through, ffmpeg
// succeeded and it was composed with `clips` (none for the plain export),
// their footage unchanged since; the song when it is `song`, unchanged since
// its encode began, and encoded well within `song_wait`; else nothing (and
// no file left). The encoders are forgotten either way.
PreEncoded finish_pre_encode(const std::string& recording, const std::string& song = {},
                             std::chrono::milliseconds song_wait = std::chrono::seconds(60),
                             const std::vector<PictureExportClip>& clips = {});

// Stops the encoders of `recording`, if any, waits for their end and removes
// their files: the page gave the recording up.
void discard_pre_encode(const std::string& recording);

// Whether encoders of `recording` are under way: started, and not yet
// finished, discarded or given up with the recording.
bool pre_encode_filed(const std::string& recording);

}  // namespace korval::lyric_video
