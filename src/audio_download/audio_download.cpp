#include "audio_download/audio_download.h"

#include <fmt/format.h>

#include <atomic>

#include "base/text_util.h"
#include "platform/directory.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/process.h"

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

// dl-<ms>-<pid>.bin, with a serial so that two saves started in the same
// millisecond never share a file.
fs::path working_file(const fs::path& folder) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return folder / fmt::format("dl-{}-{}-{}.bin", ms, platform::current_process_id(), g_serial.fetch_add(1));
}

}  // namespace

AudioDownloadSettings default_audio_download_settings() {
  AudioDownloadSettings s;
  s.temp_dir = platform::temp_dir();
  s.referer = std::string(KORVAL_SUNO_SITE) + "/";
  return s;
}

namespace detail {

std::vector<std::string> curl_arguments(const std::string& url, const fs::path& working,
                                        const AudioDownloadSettings& settings) {
  return {settings.curl, "-L", "--fail", "--silent", "--show-error", "--retry", "2", "--retry-delay", "1",
          "--connect-timeout", "15", "--max-time", "180", "--proto", "=http,https", "--proto-redir",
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
  if (const fs::path parent = target_path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err(fmt::format("创建目录失败：{}", platform::os_error_text(ec)));
  }

  const fs::path folder = settings.temp_dir / "korval-audio-dl";
  if (auto made = platform::ensure_private_folder(folder); !made)
    return Err(fmt::format("创建临时目录失败：{}", made.error()));
  const fs::path working = working_file(folder);
  (void)platform::remove_file(working.string());

  // curl's failure, or a file it fetched that fails the checks, only leads
  // on to the program's own client.
  auto ran = platform::run_process(detail::curl_arguments(url, working, settings));
  if (ran && ran->exit_code == 0) {
    auto saved = finish_audio_download(working, target_path, settings.min_size);
    if (saved) return saved;
  }
  (void)platform::remove_file(working.string());

  auto saved = detail::download_with_client(url, working, target_path, settings);
  (void)platform::remove_file(working.string());
  return saved;
}

}  // namespace korval::audio_download
