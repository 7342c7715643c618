#pragma once
// The files that receive the page's lyric-layer recording. They live in a
// folder made for this run of the program that only this user can enter (a
// fixed name in the shared temporary folder could be planted beforehand),
// and only paths handed out here may be written to or deleted after an
// export: the page's path argument is never trusted to name any other file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file_writer.h"

namespace korval::lyric_video {

// Creates a new, empty korval-lyric-<Unix ms>.webm in the private folder
// (korval-lyric-<Unix ms>-<n>.webm when that name is taken), making the
// folder on first use, and remembers the path.
Result<std::string> open_recording();

// A recording opened in this run, open for appending. The early encode is
// told of the bytes once they are all written. An append that does not
// finish well (the file could not be opened or written, or the page's piece
// was cut off) ends the recording's early encode: the page gives an export
// up on the first piece that fails.
class RecordingAppend {
 public:
  static Result<std::unique_ptr<RecordingAppend>> open(const std::string& path);
  RecordingAppend(const RecordingAppend&) = delete;
  RecordingAppend& operator=(const RecordingAppend&) = delete;
  ~RecordingAppend();
  Status write(std::string_view bytes);
  Status finish();

 private:
  explicit RecordingAppend(std::string path) : path_(std::move(path)) {}
  std::string path_;
  platform::FileWriter file_;
  std::uint64_t written_ = 0;
  bool finished_ = false;
};

// Appends `bytes` to a recording opened in this run.
Status append_to_recording(const std::string& path, std::string_view bytes);

// Whether `path` is a recording opened in this run.
bool is_issued_recording(const std::string& path);

// Deletes a recording opened in this run (a failure ignored), ends its early
// encode, if any, and forgets it; any other path is left alone.
void discard_recording(const std::string& path);

// Removes the recording folders of runs that ended without removing them
// (a crash), unless a running program still holds them.
void remove_recording_leftovers(const std::filesystem::path& temp_dir);

// What a write to any other path is told.
inline constexpr const char* kNotARecording = "只能写入本次导出创建的录制文件";

}  // namespace korval::lyric_video
