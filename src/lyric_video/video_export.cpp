#include "lyric_video/video_export.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "base/text_util.h"
#include "lyric_video/lyric_ffmpeg.h"
#include "lyric_video/pre_encode.h"
#include "lyric_video/recording_files.h"
#include "lyric_video/unix_time.h"
#include "platform/directory.h"
#include "platform/file_writer.h"
#include "platform/folders.h"
#include "platform/held_input.h"
#include "platform/output_files.h"
#include "platform/work_entries.h"

namespace fs = std::filesystem;

namespace korval::lyric_video {
namespace {

constexpr std::size_t kMuxTailChars = 400;
constexpr std::size_t kPictureTailChars = 500;

// Shortest segment and the slack by which a source may fall short of a
// segment before it is looped.
constexpr double kMinSegment = 0.2;
constexpr double kSourceSlack = 0.08;

// Every picture is made 1280 x 720 at 30 frames per second in 4:2:0 before it joins the track.
constexpr const char* kFrameShape =
    "scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,setsar=1,fps=30,format=yuv420p";

bool is_footage(const PictureExportClip& clip) { return !trim_unicode_whitespace(clip.path).empty(); }

// The save dialog lets the user pick any file, the song or a footage video
// among them: the finished video would take its place.
Status check_output_is_no_input(const std::string& output, const std::vector<std::string>& inputs) {
  for (const auto& input : inputs) {
    if (platform::same_file(output, input))
      return Err(
          fmt::format("导出失败：保存位置是导出要读取的文件（{}），请另选文件名", quoted_argument(input)));
  }
  return {};
}

// Opens and checks the inputs, then has ffmpeg write the video under a new
// temporary name beside the output and puts it in the output's place only
// when ffmpeg has succeeded: a failed or interrupted export leaves the old
// file whole. `run` gets the temporary's argument and the inputs as held
// (a pipe or device named like a song would hold ffmpeg, and the export,
// for ever: only the regular files that were checked go in, whatever their
// names point to by then), and answers the failure text, if any.
Status export_through_temporary(
    const ExportFiles& files, const std::vector<std::string>& inputs,
    const std::function<Status(const std::string&, const platform::HeldInputs&)>& run) {
  auto held = platform::HeldInputs::open(inputs);
  if (!held) return Err(fmt::format("导出失败：{}", held.error()));
  if (auto distinct = check_output_is_no_input(files.output, inputs); !distinct) return distinct;
  auto staged = platform::StagedOutput::begin(files.output);
  if (!staged) return Err(fmt::format("导出失败：{}", staged.error()));
  if (auto ran = run(staged->argument(), *held); !ran) return ran;
  // ffmpeg answered success but wrote nothing: no reason to lose the old file.
  if (auto size = platform::file_size(staged->temp_path().string()); !size || *size == 0)
    return Err("导出失败：ffmpeg 没有写出视频");
  if (auto placed = staged->replace_target(); !placed)
    return Err(fmt::format("导出失败：{}", placed.error()));
  discard_recording(files.recording);
  return {};
}

// The first video of `video` and the first audio of `audio`, with `options`,
// into `output_argument`.
std::vector<std::string> video_with_audio(const std::string& video, const std::string& audio,
                                          const std::vector<std::string>& options,
                                          const std::string& output_argument) {
  std::vector<std::string> args = joined_args(
      {"-y", "-i", file_input(video), "-i", file_input(audio), "-map", "0:v:0", "-map", "1:a:0"}, options);
  args.push_back(output_argument);
  return args;
}

// The video with the song, made from what was encoded while the page drew
// the video (`encoded`): both copied, or the video copied and the song
// (`audio`) encoded. False when there is no such video or ffmpeg failed.
bool copied_from_early_encode(const fs::path& ffmpeg, const PreEncoded& encoded, const std::string& audio,
                              const std::string& output, const FfmpegCall& call) {
  const auto succeeded = [](const Result<FfmpegRun>& run) { return run && run->exit_code == 0; };
  if (!encoded.video) return false;
  if (encoded.song &&
      succeeded(run_ffmpeg(
          ffmpeg, copy_both_args(encoded.video->path().string(), encoded.song->path().string(), output),
          call)))
    return true;
  return succeeded(run_ffmpeg(ffmpeg, copy_mux_args(encoded.video->path().string(), audio, output), call));
}

}  // namespace

std::string seconds_text(double seconds) {
  std::string text = fmt::format("{:.3f}", seconds);
  return text == "-0.000" ? "0.000" : text;
}

std::vector<std::string> mux_args(const ExportFiles& files, const std::string& output_argument) {
  return video_with_audio(files.recording, files.audio, mux_encoder_args(), output_argument);
}

std::vector<std::string> copy_mux_args(const std::string& video, const std::string& audio,
                                       const std::string& output_argument) {
  return video_with_audio(video, audio, joined_args({"-c:v", "copy"}, audio_output_args()), output_argument);
}

std::vector<std::string> copy_both_args(const std::string& video, const std::string& song,
                                        const std::string& output_argument) {
  return video_with_audio(video, song, joined_args({"-c", "copy"}, file_output_args()), output_argument);
}

Status mux_lyric_video(const fs::path& ffmpeg, const ExportFiles& files,
                       std::chrono::milliseconds stall_limit) {
  // The video, and the song, encoded while the page drew the video, when
  // that went well.
  PreEncoded encoded = finish_pre_encode(files.recording, files.audio, stall_limit);
  return export_through_temporary(
      files, {files.recording, files.audio},
      [&](const std::string& output, const platform::HeldInputs& inputs) -> Status {
        const FfmpegCall call{stall_limit, inputs.fds()};
        const ExportFiles held{inputs.child_path(0), inputs.child_path(1), files.output};
        if (copied_from_early_encode(ffmpeg, encoded, held.audio, output, call)) return {};
        // Otherwise the recording is encoded again, as without the early encode.
        auto run = run_ffmpeg(ffmpeg, mux_args(held, output), call);
        if (!run) return run.err();
        if (run->exit_code != 0)
          return Err(fmt::format("导出失败：{}", inputs.with_own_names(failure_text(*run, kMuxTailChars))));
        return {};
      });
}

std::string picture_filter_script(const std::vector<PictureExportClip>& clips) {
  std::string script;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const PictureExportClip& clip = clips[i];
    const double d = std::max(clip.duration, kMinSegment);
    if (!is_footage(clip)) {
      script += fmt::format("[{}:v]scale=1280:720,setsar=1,fps=30,format=yuv420p[v{}];", i, i);
      continue;
    }
    const double s = std::max(clip.source_duration, kMinSegment);
    const double in = std::max(clip.in_point, 0.0);
    if (s + kSourceSlack >= d) {
      script += fmt::format("[{}:v]trim=start={}:duration={},setpts=PTS-STARTPTS,{}[v{}];", i,
                            seconds_text(in), seconds_text(d), kFrameShape, i);
    } else {
      // A short source: the part there is, repeated from memory to fill the segment.
      script += fmt::format(
          "[{}:v]trim=start={}:duration={},setpts=PTS-STARTPTS,loop=loop=-1:size=32767,trim=duration={},"
          "setpts=PTS-STARTPTS,{}[v{}];",
          i, seconds_text(in), seconds_text(s), seconds_text(d), kFrameShape, i);
    }
  }
  for (std::size_t i = 0; i < clips.size(); ++i) script += fmt::format("[v{}]", i);
  script += fmt::format("concat=n={}:v=1:a=0[base];", clips.size());
  script += fmt::format("[{}:v]fps=30,scale=1280:720,colorkey=0x000000:0.10:0.08[lyr];", clips.size());
  script += "[base][lyr]overlay=0:0:format=auto[out]";
  return script;
}

std::vector<std::string> picture_clip_inputs(const std::vector<PictureExportClip>& clips) {
  std::vector<std::string> args;
  for (const auto& clip : clips) {
    if (is_footage(clip)) {
      args.insert(args.end(), {"-i", file_input(clip.path)});
    } else {
      args.insert(args.end(), {"-f", "lavfi", "-i",
                               fmt::format("color=c=black:s=1280x720:r=30:d={}",
                                           seconds_text(std::max(clip.duration, kMinSegment)))});
    }
  }
  return args;
}

std::vector<std::string> picture_export_args(const std::vector<PictureExportClip>& clips,
                                             const ExportFiles& files, const std::string& script,
                                             const std::string& output_argument) {
  // The output is a new temporary file of this export's own: ffmpeg may
  // write it without asking (it would ask in English on a closed input).
  std::vector<std::string> args = joined_args({"-y"}, picture_clip_inputs(clips));
  args.insert(args.end(), {"-i", file_input(files.recording), "-i", file_input(files.audio)});
  args.insert(args.end(), {"-filter_complex_script", script, "-map", "[out]", "-map",
                           fmt::format("{}:a:0", clips.size() + 1)});
  const auto& encoder = mux_encoder_args();
  args.insert(args.end(), encoder.begin(), encoder.end());
  args.push_back(output_argument);
  return args;
}

Status export_pictures(const fs::path& ffmpeg, const std::vector<PictureExportClip>& clips,
                       const ExportFiles& files, std::chrono::milliseconds stall_limit) {
  if (clips.empty()) {
    discard_pre_encode(files.recording);
    return Err("没有分镜可以导出");
  }
  // The storyboard composed under the recording while the page drew it, and
  // the song, when that went well and the storyboard is this one.
  PreEncoded encoded = finish_pre_encode(files.recording, files.audio, stall_limit, clips);
  std::vector<std::string> inputs = {files.recording, files.audio};
  for (const auto& clip : clips) {
    if (is_footage(clip)) inputs.push_back(clip.path);
  }
  return export_through_temporary(
      files, inputs, [&](const std::string& output, const platform::HeldInputs& held) -> Status {
        // ffmpeg reads the inputs as held, in the order they were opened.
        const ExportFiles held_files{held.child_path(0), held.child_path(1), files.output};
        const FfmpegCall call{stall_limit, held.fds()};
        if (copied_from_early_encode(ffmpeg, encoded, held_files.audio, output, call)) return {};
        // Otherwise the storyboard is composed now. The script goes into a folder of its own that only this
        // user may enter: a planted file of the same name in the shared folder could otherwise steer ffmpeg's
        // filters (which can write files).
        auto dir = platform::PrivateWorkFolder::make(platform::temp_dir(), "korval-edit-");
        if (!dir) return dir.err();
        const fs::path script_path = dir->path() / fmt::format("korval-edit-{}.txt", unix_millis());
        platform::FileWriter script_file;
        if (auto opened = script_file.open(script_path, platform::WriteMode::Replace, 0600); !opened)
          return opened;
        if (auto written = script_file.write(picture_filter_script(clips)); !written) return written;
        if (auto closed = script_file.finish(false); !closed) return closed;

        std::vector<PictureExportClip> held_clips = clips;
        std::size_t next = 2;
        for (auto& clip : held_clips) {
          if (is_footage(clip)) clip.path = held.child_path(next++);
        }
        auto run = run_ffmpeg(
            ffmpeg, picture_export_args(held_clips, held_files, script_path.string(), output), call);
        if (!run) return Err(fmt::format("无法启动 ffmpeg：{}", run.error()));
        if (run->exit_code != 0)
          return Err(fmt::format("导出失败：{}", held.with_own_names(failure_text(*run, kPictureTailChars))));
        return {};
      });
}

}  // namespace korval::lyric_video
