#include "audio_download/audio_download.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>

#include "base/text_util.h"
#include "commands/built_in_settings.h"
#include "platform/directory.h"
#include "platform/file_writer.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/output_files.h"
#include "platform/process.h"
#include "platform/work_entries.h"

namespace korval::audio_download {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned> g_serial{0};

bool is_blank(const std::string& s) { return trim_unicode_whitespace(s).empty(); }

// Only web addresses: curl and the client would otherwise read local files
// (file://) or speak other protocols for a page-given address.
bool is_web_address(const std::string& url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

constexpr std::string_view kWorkingFolder = "korval-audio-dl";

// dl-<ms>-<pid>-<serial>.bin, made here and nowhere else (an existing entry
// is never reused, whoever made it), and held while the save runs.
Result<platform::HeldWorkEntry> make_working_file(const fs::path& folder) {
  for (int tries = 0;; ++tries) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const fs::path path =
        folder / fmt::format("dl-{}-{}-{}.bin", ms, platform::current_process_id(), g_serial.fetch_add(1));
    platform::FileWriter file;
    auto made = file.open(path, platform::WriteMode::CreateNew, 0600);
    // Another run's clean-up may remove the folder while it is empty.
    if (!made && tries < 100 && made.error() == platform::os_error_text(ENOENT)) {
      if (auto again = platform::ensure_private_folder(folder); !again) return again.err();
      continue;
    }
    if (made) {
      (void)file.finish(false);
      auto held = platform::HeldWorkEntry::hold(path);
      if (!held) (void)platform::remove_file(path.string());
      return held;
    }
    if (tries >= 100) return made.err();
  }
}

}  // namespace

AudioDownloadSettings default_audio_download_settings() {
  AudioDownloadSettings s;
  s.temp_dir = platform::temp_dir();
  s.referer = std::string(built_in_suno_site()) + "/";
  return s;
}

namespace detail {

std::vector<std::string> curl_arguments(const std::string& url, const fs::path& working,
                                        const AudioDownloadSettings& settings) {
  const auto stall = std::max<long long>(1, settings.curl_stall.count());
  return {settings.curl, "-L", "--fail", "--silent", "--show-error", "--retry", "2", "--retry-delay", "1",
          // A host that sends nothing (before its head or after it) fails the
          // transfer after the stall time instead of the 180 s limit, and a
          // dead host is not asked three times over.
          "--speed-limit", "1", "--speed-time", std::to_string(stall), "--retry-max-time",
          std::to_string(2 * stall), "--connect-timeout", "15", "--max-time", "180",
          // Refused at once when the reply declares it (a reply that does not is
          // stopped by the file size limit curl runs under).
          "--max-filesize", std::to_string(settings.max_size), "--proto", "=http,https", "--proto-redir",
          "=http,https", "-A", settings.user_agent, "-H", "Referer: " + settings.referer, "-H", "Accept: */*",
          "-o", working.string(),
          // As the value of --url the address is never read as an option,
          // even when it begins with "-".
          "--url", url};
}

}  // namespace detail

Result<std::string> download_audio(const std::string& url, const std::string& target,
                                   const AudioDownloadSettings& settings) {
  if (is_blank(url)) return Err("音频地址为空");
  if (is_blank(target)) return Err("未选择保存路径");
  if (!is_web_address(url)) return Err("音频地址无效：只支持 http 或 https 地址");

  const fs::path target_path(target);
  if (auto whole = platform::check_absolute_save_path(target_path); !whole) return whole.err();
  if (const fs::path parent = target_path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err(fmt::format("创建目录失败：{}", platform::os_error_text(ec)));
  }

  // A target that cannot take the song is refused before anything is fetched.
  if (auto writable = writable_target(target_path); !writable) return Err(writable.error().text);

  const fs::path folder = settings.temp_dir / kWorkingFolder;
  if (auto made = platform::ensure_private_folder(folder); !made)
    return Err(fmt::format("创建临时目录失败：{}", made.error()));
  auto held = make_working_file(folder);
  if (!held) return Err(fmt::format("创建临时文件失败：{}", held.error()));
  const fs::path working = held->path();
  // Whatever becomes of the save, its working file goes with it.
  struct RemoveWorking {
    const fs::path& path;
    ~RemoveWorking() { (void)platform::remove_file(path.string()); }
  } remove_working{working};

  // curl's failure, or a file it fetched that fails the checks, only leads
  // on to the program's own client; a failure at the target ends the save.
  platform::RunOptions options;
  options.file_size_limit = settings.max_size;
  auto ran = platform::run_process(detail::curl_arguments(url, working, settings), options);
  if (ran && ran->exit_code == 0) {
    if (auto answer = settled(finish_audio_download(working, target_path, settings)))
      return std::move(*answer);
  }
  return detail::download_with_client(url, working, target_path, settings);
}

std::string too_large_text(std::uint64_t max_size) {
  return fmt::format("下载文件过大（超过 {} 字节），不是正常的音频文件", max_size);
}

void remove_download_leftovers(const fs::path& temp_dir) {
  const fs::path folder = temp_dir / kWorkingFolder;
  platform::remove_unheld_work_entries(
      folder, [](std::string_view name) { return name.starts_with("dl-") && name.ends_with(".bin"); },
      std::chrono::seconds(5),
      // dl-<ms>-<pid>-<serial>.bin: a file of a run that has ended goes at once.
      [](std::string_view name) {
        const auto dash = name.find('-', 3);
        return dash == std::string_view::npos ? 0L : platform::process_id_after(name.substr(dash + 1), "");
      });
  // An empty working folder is no use to anyone; a run that is about to
  // use it makes it again.
  (void)platform::remove_empty_folder(folder);
}

}  // namespace korval::audio_download
