#pragma once
// The two exports of a lyric video: the recording muxed with the song
// (no footage), and the footage storyboard composed under the keyed lyric
// layer (the picture export), both written as MP4 by ffmpeg.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/args.h"

namespace korval::lyric_video {

struct ExportFiles {
  std::string recording;  // the page's lyric-layer recording
  std::string audio;      // the song
  std::string output;     // the MP4 to write
};

// The argument line of the mux after the program name; ffmpeg writes to
// `output_argument` (the temporary the video is made in).
std::vector<std::string> mux_args(const ExportFiles& files, const std::string& output_argument);

// The mux's argument line when the video was encoded while it was drawn
// (`video`): that video is copied and the song encoded.
std::vector<std::string> copy_mux_args(const std::string& video, const std::string& audio,
                                       const std::string& output_argument);

// The same when the song was encoded then too (`song`): both are copied.
std::vector<std::string> copy_both_args(const std::string& video, const std::string& song,
                                        const std::string& output_argument);

// Both exports refuse an output that is one of their inputs, and make the
// video under a new temporary name beside the output, which replaces the
// output (an existing file included) only once ffmpeg has succeeded; a
// failed or interrupted export leaves the old file as it was. The recording
// is deleted after success.

// A failure reads "导出失败：" and the last 400 characters of ffmpeg's error
// output.
// ffmpeg is ended once it has shown no progress for `stall_limit`.
Status mux_lyric_video(const std::filesystem::path& ffmpeg, const ExportFiles& files,
                       std::chrono::milliseconds stall_limit);

// The picture export's inputs of the storyboard, one per clip: the footage
// file, or a black picture of the clip's length.
std::vector<std::string> picture_clip_inputs(const std::vector<PictureExportClip>& clips);

// The filter script of the picture export, one line.
std::string picture_filter_script(const std::vector<PictureExportClip>& clips);
// Its inputs and the rest of the argument line, `script` being the path of
// the written script.
std::vector<std::string> picture_export_args(const std::vector<PictureExportClip>& clips,
                                             const ExportFiles& files, const std::string& script,
                                             const std::string& output_argument);
// Failures read "导出失败：" and the last 500 characters of ffmpeg's error
// output.
Status export_pictures(const std::filesystem::path& ffmpeg, const std::vector<PictureExportClip>& clips,
                       const ExportFiles& files, std::chrono::milliseconds stall_limit);

// Seconds with exactly three decimals, never "-0.000".
std::string seconds_text(double seconds);

}  // namespace korval::lyric_video
