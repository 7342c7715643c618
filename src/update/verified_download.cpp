/*
 * Downloads one update file, hashing it as it is written, and then compares it with the size and
 * checksum the caller gave. The request's callbacks do the work: on_head refuses a bad reply
 * before the file is opened, and on_body_chunk writes, hashes and counts each block. They leave
 * their reason for stopping in shared locals, which are read once send returns.
 */
#include "update/verified_download.h"

#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "update/sha256.h"
#include "update/update_progress.h"
#include "update/update_urls.h"
#include "http_client/shared_client.h"
#include "base/text_util.h"
#include "platform/file_writer.h"
#include "platform/os_error.h"

namespace korval::update {

// Compares by subtraction because the sum itself could wrap: with a at 5 below the maximum and b =
// 10, the result stays at the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

http::ClientOptions download_client_options() {
  http::ClientOptions o = http::update_download_client_options();
  o.connect_timeout = std::chrono::seconds(20);
  o.timeout = std::chrono::seconds(600);
  o.max_redirects = 10;
  o.cookie_store = false;
  return o;
}

// Turns an exception from the client's constructor into an error value, so callers have one kind
// of failure to handle.
Result<std::unique_ptr<http::HttpClient>> build_download_client(const http::ClientOptions& options) {
  try {
    return std::make_unique<http::HttpClient>(options);
  } catch (const std::exception& e) {
    return Err(fmt::format("无法创建下载客户端：{}", e.what()));
  }
}

Status download_verified_file(const std::string& url, const std::filesystem::path& dest,
                              const std::string& expected_sha256, std::uint64_t expected_size,
                              const CommandContext& ctx, DownloadCounters& counters) {
  if (!(url.starts_with("https://") || url.starts_with("http://")) || !is_allowed_update_url(url)) {
    return Err(fmt::format("文件地址无效：{}", quoted_argument(url)));
  }
  auto client = build_download_client(download_client_options());
  if (!client) return client.err();

  // Set while the reply is read; the first one ends the request.
  std::string failure;
  std::optional<long> bad_status;
  platform::FileWriter file;
  std::uint64_t noted_total = 0;
  std::uint64_t received = 0;
  Sha256 hash;

  http::Request req;
  req.url = url;
  req.https_redirects_only = true;
  req.on_head = [&](const http::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      bad_status = head.status;
      return false;
    }
    // A redirect must not lead a download off the secure path.
    if (!is_allowed_update_url(head.url)) {
      failure = fmt::format("文件地址无效：{}", quoted_argument(head.url));
      return false;
    }
    // Only a file without an expected size adds its announced length; otherwise the total stays as
    // the caller set it.
    if (expected_size == 0 && head.content_length)
      counters.total = saturating_add(counters.total, *head.content_length);
    std::error_code ec;
    std::filesystem::create_directories(dest.parent_path(), ec);
    if (ec) {
      failure = fmt::format("无法创建临时目录：{}", platform::os_error_text(ec));
      return false;
    }
    // Opened last, so a refused reply never touches the file at dest.
    if (auto opened = file.open(dest); !opened) {
      failure = fmt::format("无法写入临时文件：{}", opened.error());
      return false;
    }
    noted_total = counters.total;
    return true;
  };
  req.on_body_chunk = [&](std::string_view block) {
    if (auto written = file.write(block); !written) {
      failure = fmt::format("写入临时文件失败：{}", written.error());
      return false;
    }
    hash.update(block);
    received += block.size();
    // More than the manifest promised can only end in a size mismatch; stop
    // before a hostile server fills the disk.
    if (expected_size != 0 && received > expected_size) {
      failure = fmt::format("文件大小不符：{}", quoted_argument(url));
      return false;
    }
    counters.downloaded = saturating_add(counters.downloaded, block.size());
    // Keeps the reported total from falling below the count: 120 bytes against a noted total of
    // 100 are sent as 120 of 120.
    emit_update_progress(ctx, counters.downloaded, std::max(noted_total, counters.downloaded));
    return true;
  };

  http::HttpResult result = (*client)->send(req);
  // Must be read before finish; it tells later whether on_head had accepted the reply.
  const bool opened = file.is_open();
  // The file is finished on every outcome, but a failure here is reported only when nothing went
  // wrong earlier, so the first cause is kept.
  if (auto closed = file.finish(false); !closed && failure.empty() && result.has_value()) {
    failure = fmt::format("写入临时文件失败：{}", closed.error());
  }
  // The callbacks' own reasons come before the transfer's error, which could say no more than that
  // the request ended early.
  if (!failure.empty()) return Err(failure);
  if (bad_status) return Err(fmt::format("下载失败：HTTP {} {}", *bad_status, quoted_argument(url)));
  if (!result.has_value()) {
    const auto& e = result.error();
    // An abort counts as an interrupted download only if the file was open, since before that no
    // body had been accepted.
    bool during_body = e.kind == http::ErrorKind::Body || (e.kind == http::ErrorKind::Aborted && opened);
    return Err(during_body ? fmt::format("下载中断：{}", e.text()) : fmt::format("下载失败：{}", e.text()));
  }
  if (!opened) return Err(fmt::format("下载失败：HTTP {} {}", result.value().status, quoted_argument(url)));

  // A surplus was stopped block by block above, so this catches a short file, such as 900 bytes
  // where 1000 were expected.
  if (expected_size != 0 && expected_size != received)
    return Err(fmt::format("文件大小不符：{}", quoted_argument(url)));
  // Our digest is lower case, so the expected text is lowered to match; an empty checksum skips
  // the comparison.
  if (!expected_sha256.empty() && hash.hex_digest() != ascii_lower(expected_sha256))
    return Err(fmt::format("文件校验失败：{}", quoted_argument(url)));
  return {};
}

}  // namespace korval::update
