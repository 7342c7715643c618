/*
 * Looks for ffmpeg in a fixed order of places and can prove that a copy works by running it. The
 * two find functions only return a path and start nothing; check_ffmpeg runs its candidates in
 * turn and answers with the first that ends in time with exit code 0.
 */
#include "tracks/ffmpeg_locator.h"

#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "base/utf8.h"

namespace korval::tracks {

namespace fs = std::filesystem;

fs::path find_ffmpeg(const fs::path& resource_dir) {
  if (!resource_dir.empty()) {
    fs::path beside = resource_dir / "ffmpeg";
    // With an error code the test does not throw; a place that cannot be examined counts as having
    // no ffmpeg.
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
  }
  return platform::find_on_path("ffmpeg");
}

fs::path find_ffmpeg_with_data_copy(const fs::path& resource_dir, const fs::path& data_dir) {
  std::error_code ec;
  if (!resource_dir.empty() && fs::is_regular_file(resource_dir / "ffmpeg", ec))
    return resource_dir / "ffmpeg";
  fs::path data_copy = data_dir / "korval-studio" / "ffmpeg" / "ffmpeg";
  // With an empty `data_dir` the path above would be relative to the working folder, hence the
  // first test.
  if (!data_dir.empty() && fs::is_regular_file(data_copy, ec)) return data_copy;
  return platform::find_on_path("ffmpeg");
}

CommandResult check_ffmpeg(const fs::path& resource_dir, std::chrono::milliseconds time_limit) {
  std::vector<fs::path> candidates;
  if (fs::path found = find_ffmpeg(resource_dir); !found.empty()) candidates.push_back(found);
  // Added without a look at the disk: if the copy is missing, its run fails and the loop passes
  // on.
  candidates.push_back(platform::data_home() / "korval-studio" / "ffmpeg" / "ffmpeg");
  platform::RunOptions options;
  options.time_limit = time_limit;
  options.capture_limit = 64 * 1024;
  for (const auto& program : candidates) {
    auto run = platform::run_process({program.string(), "-version"}, options);
    if (!run || run->timed_out || run->exit_code != 0) continue;
    if (run->out.empty()) return CommandResult::ok("ffmpeg");
    std::string_view first = run->out;
    // Without a line break find gives npos, and substr keeps the whole text.
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    return CommandResult::ok(to_valid_utf8(first));
  }
  return CommandResult::fail("未检测到 ffmpeg，批量生成试听功能不可用。请安装 ffmpeg 并确保其在 PATH 中。");
}

}  // namespace korval::tracks
