#include "tracks/preview_clips.h"

#include <exception>

#include <fmt/format.h>

#include "base/text_util.h"
#include "tracks/audio_files.h"
#include "tracks/clip_name.h"
#include "tracks/ffmpeg_locator.h"
#include "platform/os_error.h"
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

// An argument ffmpeg can only read as a file: a relative path could
// otherwise start with "-" or look like a protocol ("name:...").
std::string file_argument(const fs::path& p) {
  const std::string s = p.string();
  return s.starts_with('/') ? s : "file:" + s;
}

PreviewResult cut_one(const fs::path& ffmpeg, const fs::path& source, const PreviewRequest& request,
                      const fs::path& out_dir, std::uint64_t index, std::chrono::milliseconds time_limit) {
  PreviewResult r;
  r.index = index;
  const std::string name = source.filename().string();
  r.file_name = is_valid_utf8(name) ? name : std::string{};
  const fs::path clip = out_dir / clip_file_name(source);
  auto run = cut_preview_clip(ffmpeg, source, std::to_string(request.start_sec),
                              std::to_string(request.duration_sec), clip, time_limit);
  if (!run) {
    r.error = run.error();
  } else if (run->timed_out) {
    // What a stopped run left behind is no clip.
    std::error_code ec;
    fs::remove(clip, ec);
    r.error = "ffmpeg 运行超时，已终止";
  } else if (run->exit_code == 0) {
    r.success = true;
    r.preview_path = to_valid_utf8(clip.string());
  } else {
    r.error = first_chars(to_valid_utf8(run->err), kErrorChars);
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

Result<platform::RunResult> cut_preview_clip(const fs::path& ffmpeg, const fs::path& source,
                                             const std::string& start, const std::string& duration,
                                             const fs::path& clip, std::chrono::milliseconds time_limit) {
  platform::RunOptions options;
  options.time_limit = time_limit;
  // Both pipes are drained to the end; only the head of the report is kept.
  options.capture_limit = kStderrKept;
  return platform::run_process({ffmpeg.string(), "-y", "-i", file_argument(source), "-ss", start, "-t",
                                duration, "-q:a", "6", "-map", "a", file_argument(clip)},
                               options);
}

CommandResult generate_previews(const CommandContext& ctx, const PreviewRequest& request,
                                std::chrono::milliseconds clip_time_limit) {
  const fs::path ffmpeg = find_ffmpeg(ctx.resource_dir);
  if (ffmpeg.empty())
    return CommandResult::fail(
        fmt::format("ffmpeg 未找到：{}", to_valid_utf8((ctx.resource_dir / "ffmpeg").string())));

  const std::vector<std::string> sources = collect_audio_files(request.folder);
  if (sources.empty()) return CommandResult::fail("文件夹内未找到音频文件");

  fs::path out_dir = fs::path(request.folder) / kPreviewFolderName;
  if (request.output_dir) {
    std::string_view trimmed = trim_unicode_whitespace(*request.output_dir);
    if (!trimmed.empty()) out_dir = std::string(trimmed);
  }
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return CommandResult::fail(fmt::format("无法创建输出目录：{}", platform::os_error_text(ec)));

  OJson results = OJson::array();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    OJson result = preview_result_json(cut_one(ffmpeg, sources[i], request, out_dir, i, clip_time_limit));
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
