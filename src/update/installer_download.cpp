/*
 * Streams an installer into the temp folder, then tries to put its signature beside it, and
 * returns the installer's path. The request's callbacks do the work: the head is judged before the
 * file is opened, and each chunk is written before it is counted as progress. A callback can only
 * answer false, so it leaves its reason in a local variable that is read once the request has
 * ended. The signature is fetched last, through the same client, and its failure is not reported.
 */
#include "update/installer_download.h"

#include <optional>

#include <fmt/format.h>

#include "update/update_progress.h"
#include "update/update_urls.h"
#include "http_client/http_client.h"
#include "http_client/reason_phrase.h"
#include "http_client/shared_client.h"
#include "update/installer_name.h"
#include "platform/atomic_file.h"
#include "platform/file_writer.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "base/utf8.h"

namespace korval::update {
namespace {

constexpr std::size_t kMaxSignatureBytes = 4096;

http::ClientOptions installer_client_options() {
  http::ClientOptions o = http::update_download_client_options();
  o.timeout = std::chrono::seconds(600);
  o.max_redirects = 10;
  o.cookie_store = false;
  return o;
}

// "<path>.sig" beside the installer, with the download's own query, so an
// address that carries a token keeps it.
std::string signature_url(const std::string& url) {
  // The suffix goes before the first "?" or "#": "setup.exe?t=1" becomes "setup.exe.sig?t=1".
  std::size_t cut = url.find_first_of("?#");
  if (cut == std::string::npos) return url + ".sig";
  return url.substr(0, cut) + ".sig" + url.substr(cut);
}

// Best effort: a missing signature shows when the installer is to be started.
void fetch_signature(const http::HttpClient& client, const std::string& url,
                     const std::filesystem::path& dest) {
  http::Request req;
  req.url = signature_url(url);
  req.https_redirects_only = true;
  http::HttpResult r = client.send(req);
  // Each early return leaves no signature file, since download_installer removed the old one
  // before the transfer. A body over the limit is dropped whole, never cut short.
  if (!r.has_value() || r.value().status < 200 || r.value().status > 299) return;
  if (r.value().body.size() > kMaxSignatureBytes || !is_allowed_update_url(r.value().url)) return;
  (void)platform::write_file_atomically(dest, r.value().body);
}

}  // namespace

Result<std::string> download_installer(const CommandContext& ctx, const std::string& url) {
  // Declared outside the try block because the signature request uses it again; a constructor that
  // throws becomes an ordinary error result.
  std::unique_ptr<http::HttpClient> client;
  try {
    client = std::make_unique<http::HttpClient>(installer_client_options());
  } catch (const std::exception& e) {
    return Err(e.what());
  }
  if (!is_allowed_update_url(url)) return Err("下载请求失败：只接受 https 下载地址");

  const std::filesystem::path path = platform::temp_dir() / installer_file_name(url);
  const std::filesystem::path signature_path = path.string() + ".sig";
  std::error_code ec;
  std::filesystem::remove(signature_path, ec);  // never pair a new installer with an old signature

  std::string failed_text;
  std::optional<long> bad_status;
  platform::FileWriter file;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;

  http::Request req;
  req.url = url;
  req.https_redirects_only = true;
  req.on_head = [&](const http::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      bad_status = head.status;
      return false;
    }
    if (!is_allowed_update_url(head.url)) {
      failed_text = "下载请求失败：只接受 https 下载地址";
      return false;
    }
    // Zero stands for a length the server did not state, and progress is then reported with that
    // zero total.
    total = head.content_length.value_or(0);
    // Opened only for an accepted response, so a refused one does not touch a file already at this
    // path.
    if (auto opened = file.open(path); !opened) {
      failed_text = fmt::format("创建临时文件失败：{}", opened.error());
      return false;
    }
    return true;
  };
  req.on_body_chunk = [&](std::string_view chunk) {
    if (auto written = file.write(chunk); !written) {
      failed_text = fmt::format("写入文件失败：{}", written.error());
      return false;
    }
    downloaded += chunk.size();
    emit_update_progress(ctx, downloaded, total);
    return true;
  };

  http::HttpResult result = client->send(req);
  // Noted before finish, to tell a transfer that broke off from one that never began. The file is
  // finished on every outcome, before any of the returns below.
  const bool opened = file.is_open();
  const Status flushed = file.finish(true);
  // From most to least specific: a callback's own text, the refused status, the client's error. A
  // flush failure is reported only when the transfer itself succeeded.
  if (!failed_text.empty()) return Err(failed_text);
  if (bad_status) return Err(fmt::format("服务器返回错误：{}", http::status_with_reason(*bad_status)));
  if (!result.has_value()) {
    const auto& e = result.error();
    if (opened) return Err(fmt::format("下载中断：{}", e.text()));
    return Err(fmt::format("下载请求失败：{}", e.text()));
  }
  if (!flushed) return Err(fmt::format("刷新文件失败：{}", flushed.error()));

  fetch_signature(*client, url, signature_path);
  return to_valid_utf8(path.string());
}

}  // namespace korval::update
