#include "lyric_video/footage_index.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text_util.h"
#include "base/utf8.h"
#include "lyric_video/lyric_ffmpeg.h"
#include "platform/directory.h"
#include "platform/folders.h"
#include "platform/held_input.h"
#include "platform/os_error.h"
#include "platform/output_files.h"

namespace fs = std::filesystem;

namespace korval::lyric_video {
namespace {

constexpr std::size_t kExtractTailChars = 240;
constexpr std::uint64_t kMinFrames = 16;
constexpr std::uint64_t kMaxFrames = 400;
constexpr double kMinInterval = 0.45;
// A frame this far past the probed end belongs to no picture the page can cut.
constexpr double kEndSlack = 0.05;

// Digits with an optional fraction, as ffmpeg writes each part of a length:
// from_chars alone also takes a sign, an exponent, "nan" and "inf".
std::optional<double> parse_decimal(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [&](char c) { return is_digit(c) || c == '.'; }))
    return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string display_name(const std::string& path) {
  fs::path name = fs::path(path).filename();
  return to_valid_utf8(name.empty() ? path : name.string());
}

bool is_jpg(const std::string& name) { return fs::path(name).extension() == ".jpg"; }

// Old frames go before new ones are written; other files stay.
void clear_frames(const fs::path& folder) {
  auto entries = platform::list_folder(folder.string());
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (is_jpg(entry.name)) (void)platform::remove_file((folder / entry.name).string());
  }
}

class FootageIndexer {
 public:
  // decoder_threads: how many threads the extraction's decoder may use; 0
  // leaves the choice to ffmpeg.
  FootageIndexer(const fs::path& ffmpeg, const std::string& path, unsigned decoder_threads,
                 std::chrono::milliseconds stall_limit)
      : ffmpeg_(ffmpeg), decoder_threads_(decoder_threads), stall_limit_(stall_limit) {
    item_.path = path;
    item_.name = display_name(path);
  }

  FootageItem run() {
    std::error_code ec;
    if (!fs::exists(item_.path, ec)) return fail("找不到文件", 0);
    // A pipe or device named like a video would hold ffmpeg (and this job)
    // for ever: ffmpeg reads the file opened and checked here, whatever the
    // name points to by then.
    auto held = platform::HeldInput::open(item_.path);
    if (!held) return fail(held.error(), 0);

    auto probe = run_ffmpeg(ffmpeg_, {"-hide_banner", "-i", held->argument()},
                            FfmpegCall{stall_limit_, {held->fd()}, ErrorKeep::Head});
    if (!probe) return fail(fmt::format("无法启动 ffmpeg：{}", probe.error()), 0);
    if (probe->stalled) return fail(probe->err, 0);
    auto duration = parse_ffmpeg_duration(to_valid_utf8(probe->err));
    if (!duration) return fail("读不到视频时长", 0);
    item_.duration = *duration;

    const FramePlan plan = plan_frames(item_.duration);
    const fs::path folder = footage_folder(item_.path);
    fs::create_directories(folder, ec);
    if (ec) return fail(platform::os_error_text(ec), item_.duration);
    clear_frames(folder);

    if (auto extracted = extract(plan, folder, *held); !extracted)
      return fail(extracted.error(), item_.duration);
    return list_frames(plan, folder);
  }

 private:
  FootageItem fail(std::string error, double duration) {
    item_.error = std::move(error);
    item_.duration = duration;
    item_.frames.clear();
    return item_;
  }

  Status extract(const FramePlan& plan, const fs::path& folder, const platform::HeldInput& input) {
    // The frames go to our own folder, named so that ffmpeg can only read
    // them as local files.
    auto frames = platform::output_file_argument(folder / "f_%03d.jpg");
    if (!frames) return frames.err();
    auto single = platform::output_file_argument(folder / "f_001.jpg");
    if (!single) return single.err();
    std::vector<std::string> args = {"-y"};
    if (decoder_threads_ > 0) args.insert(args.end(), {"-threads", std::to_string(decoder_threads_)});
    const FfmpegCall call{stall_limit_, {input.fd()}};
    args.insert(args.end(),
                {"-i", input.argument(), "-vf", fmt::format("fps={:.4f},scale=192:-2", 1.0 / plan.interval),
                 "-q:v", "5", "-frames:v", std::to_string(plan.count), *frames});
    auto first = run_ffmpeg(ffmpeg_, args, call);
    if (!first) return Err(fmt::format("无法抽帧：{}", first.error()));
    if (first->exit_code == 0) return {};
    if (first->stalled) return Err(fmt::format("抽帧失败：{}", first->err));
    // One frame taken 0.4 s in, for inputs the frame-rate filter cannot read through.
    auto fallback = run_ffmpeg(
        ffmpeg_, {"-y", "-ss", "0.4", "-i", input.argument(), "-frames:v", "1", "-q:v", "5", *single}, call);
    if (!fallback) return fallback.err();
    if (fallback->exit_code != 0)
      return Err(fmt::format("抽帧失败：{}",
                             failure_text(fallback->stalled ? *fallback : *first, kExtractTailChars)));
    return {};
  }

  FootageItem list_frames(const FramePlan& plan, const fs::path& folder) {
    auto entries = platform::list_folder(folder.string());
    if (!entries) return fail(entries.error(), item_.duration);
    std::vector<std::string> jpgs;
    for (const auto& entry : *entries) {
      if (is_jpg(entry.name)) jpgs.push_back(entry.name);
    }
    if (jpgs.empty()) return fail("没有抽出画面", item_.duration);
    for (std::size_t k = 0; k < jpgs.size(); ++k) {
      const double time = static_cast<double>(k) * plan.interval;
      if (time >= item_.duration + kEndSlack) continue;
      item_.frames.push_back({time, to_valid_utf8((folder / jpgs[k]).string())});
    }
    if (item_.frames.empty()) return fail("没有可用画面", 0);
    return item_;
  }

  const fs::path& ffmpeg_;
  unsigned decoder_threads_;
  std::chrono::milliseconds stall_limit_;
  FootageItem item_;
};

}  // namespace

OJson to_json(const FootageItem& item) {
  OJson j = OJson::object();
  j["path"] = item.path;
  j["name"] = item.name;
  j["duration"] = item.duration;
  j["frames"] = OJson::array();
  for (const auto& frame : item.frames) {
    OJson f = OJson::object();
    f["time"] = frame.time;
    f["path"] = frame.path;
    j["frames"].push_back(std::move(f));
  }
  j["error"] = item.error ? OJson(*item.error) : OJson(nullptr);
  return j;
}

std::optional<double> parse_ffmpeg_duration(std::string_view text) {
  constexpr std::string_view kMark = "Duration: ";
  auto at = text.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kMark.size());
  rest = trim_ascii(rest.substr(0, rest.find_first_of(", \n")));
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    auto colon = rest.find(':');
    if ((i < 2) != (colon != std::string_view::npos)) return std::nullopt;
    auto part = parse_decimal(rest.substr(0, colon));
    if (!part) return std::nullopt;
    parts[i] = *part;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  const double seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  // Hours of hundreds of digits overflow to infinity.
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

FramePlan plan_frames(double duration) {
  const double wanted = std::round(2 * duration);
  FramePlan plan;
  plan.count = std::isnan(wanted) || wanted < kMinFrames ? kMinFrames
               : wanted > kMaxFrames                     ? kMaxFrames
                                                         : static_cast<std::uint64_t>(wanted);
  // fmax: a length that is not a number still gets the shortest interval.
  plan.interval = std::fmax(duration / static_cast<double>(plan.count), kMinInterval);
  return plan;
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::uint64_t footage_key(const std::string& path) {
  std::uint64_t key = fnv1a64(path);
  if (const auto stamp = platform::file_stamp(path)) {
    key ^= stamp->size;
    key ^= static_cast<std::uint64_t>(stamp->modified);
  }
  return key;
}

fs::path footage_folder(const std::string& path) {
  return platform::cache_home() / "korval-footage" / fmt::format("{:016x}", footage_key(path));
}

unsigned decoder_threads(unsigned cores, std::size_t sharing) {
  if (sharing <= 1) return 0;
  return static_cast<unsigned>(std::max<std::size_t>(1, cores / sharing));
}

std::vector<FootageItem> index_footage(const CommandContext& ctx, const fs::path& ffmpeg,
                                       const std::vector<std::string>& paths) {
  // Paths that share a working folder (the same file named twice) are worked
  // on one after another by one worker: each clears the folder's frames.
  std::vector<std::vector<std::size_t>> groups;
  {
    std::map<fs::path, std::size_t> group_of;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto [at, added] = group_of.try_emplace(footage_folder(paths[i]), groups.size());
      if (added) groups.emplace_back();
      groups[at->second].push_back(i);
    }
  }

  // Several videos at once: one ffmpeg decodes on a few cores at most, so
  // files side by side keep the machine busy; no more workers than cores.
  // Each file's decoder gets its share of the cores among the files that run
  // beside it: one thread each while many are left, more for the last few,
  // which would otherwise run on one core each while the others stand idle.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(groups.size(), cores);
  std::vector<FootageItem> items(paths.size());
  std::mutex lock;
  std::size_t next_group = 0;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (;;) {
        std::size_t group = 0;
        unsigned threads = 0;
        {
          const std::scoped_lock taken(lock);
          if (next_group == groups.size() || failure) return;
          group = next_group++;
          threads = decoder_threads(cores, std::min(workers, groups.size() - group));
        }
        for (std::size_t i : groups[group]) {
          {
            // Told once per file before it is worked on, one at a time.
            const std::scoped_lock told(lock);
            OJson progress = OJson::object();
            progress["message"] = fmt::format("正在看画面 {}/{} · {}", i + 1, paths.size(),
                                              quoted_argument(display_name(paths[i])));
            progress["index"] = i;
            progress["total"] = paths.size();
            ctx.emit("footage-index-progress", progress);
          }
          items[i] = FootageIndexer(ffmpeg, paths[i], threads, ctx.settings.ffmpeg_stall_limit).run();
        }
      }
    } catch (...) {
      const std::scoped_lock taken(lock);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(work);
    work();
  }
  // The blocking job fails as it would have on this thread.
  if (failure) std::rethrow_exception(failure);
  return items;
}

}  // namespace korval::lyric_video
