#include "tracks/preview_clips.h"

#include <exception>

#include <fmt/format.h>

#include "base/text_util.h"
#include "tracks/audio_files.h"
#include "tracks/clip_mark.h"
#include "tracks/ffmpeg_locator.h"
#include "platform/ffmpeg_progress.h"
#include "platform/held_input.h"
#include "platform/os_error.h"
#include "platform/output_files.h"
#include "base/utf8.h"

namespace korval::tracks {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kErrorChars = 200;
// Enough bytes for kErrorChars characters, however they are encoded.
constexpr std::size_t kStderrKept = 4 * kErrorChars;

// The first `count` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Reached when a folder holds this many files of one stem.
constexpr unsigned kMaxPreviewClipNumber = 1000;

// Why a clip cannot be cut before ffmpeg is asked: a zero length, or a
// start at or past the end of the source (when its length can be read).
std::optional<std::string> clip_range_problem(const platform::HeldInput& source, const fs::path& name,
                                              const PreviewRequest& request) {
  if (request.duration_sec == 0) return "剪辑时长为 0 秒，无法生成试听";
  const auto length = audio_length_ms(source, name);
  if (length && request.start_sec * 1000 >= static_cast<std::uint64_t>(*length))
    return fmt::format("起始时间 {} 秒超出音频长度（{:.1f} 秒），无法生成试听", request.start_sec,
                       *length / 1000.0);
  return std::nullopt;
}

// Puts the written clip under its name: over the program's own earlier clip
// of this source, else under the first free name ("song.mp3",
// "song (2).mp3", ...), taken exclusively, so no file the program did not
// write (nor another source's clip) is ever replaced.
Result<fs::path> place_clip(platform::StagedOutput& staged, const std::optional<fs::path>& own,
                            const fs::path& out_dir, const fs::path& source) {
  if (own) {
    if (auto replaced = staged.replace_target(); !replaced) return replaced.err();
    return *own;
  }
  for (unsigned n = 1; n <= kMaxPreviewClipNumber; ++n) {
    const fs::path candidate = out_dir / numbered_clip_name(source, n);
    auto placed = staged.place_if_free(candidate);
    if (!placed) return placed.err();
    if (*placed) return candidate;
  }
  return Err("输出目录中同名文件过多，无法命名剪辑");
}

PreviewResult cut_one(const fs::path& ffmpeg, const fs::path& source, const PreviewRequest& request,
                      const fs::path& out_dir, std::uint64_t index, const ClipLimits& limits) {
  PreviewResult r;
  r.index = index;
  const std::string name = source.filename().string();
  r.file_name = is_valid_utf8(name) ? name : std::string{};
  // A pipe named like a song would hold ffmpeg until its time limit: ffmpeg
  // reads the file opened and checked here, whatever the name points to by then.
  auto held = platform::HeldInput::open(source.string());
  if (!held) {
    r.error = held.error();
    return r;
  }
  if (auto problem = clip_range_problem(*held, source, request)) {
    r.error = *problem;
    return r;
  }
  const std::string mark = clip_mark(request.folder, source);
  const std::optional<fs::path> own = find_own_clip(out_dir, source, mark);
  // ffmpeg writes a new temporary beside the clip; only a clip that plays
  // takes its name.
  auto staged = own ? platform::StagedOutput::begin(*own)
                    : platform::StagedOutput::begin_new(out_dir / numbered_clip_name(source, 1));
  if (!staged) {
    r.error = staged.error();
    return r;
  }
  auto run = cut_preview_clip(ffmpeg, *held, std::to_string(request.start_sec),
                              std::to_string(request.duration_sec), mark, staged->argument(), limits);
  if (!run) {
    r.error = run.error();
  } else if (run->timed_out) {
    r.error = "ffmpeg 运行超时，已终止";
  } else if (run->stalled) {
    r.error = platform::ffmpeg_stall_text(limits.stall);
  } else if (run->exit_code != 0) {
    r.error = first_chars(to_valid_utf8(run->err), kErrorChars);
  } else if (!mp3_length_ms(staged->temp_path())) {
    // ffmpeg ends with 0 and an MP3 of a few hundred bytes when the start
    // lies past the end of the audio: no clip at all.
    r.error = "剪辑中没有可播放的音频（起始时间可能超出音频长度）";
  } else if (auto placed = place_clip(*staged, own, out_dir, source); !placed) {
    r.error = placed.error();
  } else {
    r.success = true;
    r.preview_path = to_valid_utf8(placed->string());
  }
  return r;
}

}  // namespace

OJson preview_result_json(const PreviewResult& r) {
  OJson j = OJson::object();
  j["index"] = r.index;
  j["file_name"] = r.file_name;
  j["preview_path"] = r.preview_path;
  j["success"] = r.success;
  j["error"] = r.error ? OJson(*r.error) : OJson(nullptr);
  return j;
}

Result<platform::RunResult> cut_preview_clip(const fs::path& ffmpeg, const platform::HeldInput& source,
                                             const std::string& start, const std::string& duration,
                                             const std::string& mark, const std::string& output_argument,
                                             const ClipLimits& limits) {
  platform::RunOptions options;
  options.time_limit = limits.time;
  platform::limit_ffmpeg_stall(options, limits.stall);
  options.inherited_fds = {source.fd()};
  // Both pipes are drained to the end; only the head of the report is kept.
  options.capture_limit = kStderrKept;
  std::vector<std::string> argv = {ffmpeg.string()};
  const auto& progress = platform::ffmpeg_progress_options();
  argv.insert(argv.end(), progress.begin(), progress.end());
  argv.insert(argv.end(), {"-y", "-i", source.argument(), "-ss", start, "-t", duration, "-q:a", "6", "-map",
                           "a", "-metadata", fmt::format("{}={}", kClipMarkKey, mark), output_argument});
  return platform::run_process(argv, options);
}

CommandResult generate_previews(const CommandContext& ctx, const PreviewRequest& request,
                                std::chrono::milliseconds clip_time_limit) {
  const fs::path ffmpeg = find_ffmpeg(ctx.resource_dir);
  if (ffmpeg.empty())
    return CommandResult::fail(
        fmt::format("ffmpeg 未找到：{}", to_valid_utf8((ctx.resource_dir / "ffmpeg").string())));

  const auto collected = collect_audio_files(request.folder);
  if (!collected) return CommandResult::fail(collected.error());
  const std::vector<std::string>& sources = *collected;
  if (sources.empty()) return CommandResult::fail("文件夹内未找到音频文件");

  fs::path out_dir = fs::path(request.folder) / kPreviewFolderName;
  if (request.output_dir) {
    std::string_view trimmed = trim_unicode_whitespace(*request.output_dir);
    if (!trimmed.empty()) out_dir = std::string(trimmed);
  }
  // Clips go where the user chose, never wherever the program was started.
  if (!out_dir.is_absolute())
    return CommandResult::fail(
        fmt::format("输出目录必须是完整的绝对路径：{}", to_valid_utf8(quoted_argument(out_dir.string()))));
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return CommandResult::fail(fmt::format("无法创建输出目录：{}", platform::os_error_text(ec)));

  OJson results = OJson::array();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    OJson result = preview_result_json(cut_one(ffmpeg, sources[i], request, out_dir, i,
                                               ClipLimits{clip_time_limit, ctx.settings.ffmpeg_stall_limit}));
    try {
      ctx.emit("preview-done", result);
    } catch (const std::exception&) {
      // The page may be gone; the clips are made all the same.
    }
    results.push_back(std::move(result));
  }
  return CommandResult::ok(std::move(results));
}

}  // namespace korval::tracks
