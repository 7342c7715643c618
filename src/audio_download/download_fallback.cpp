// The program's own client, for when curl is missing, fails or fetched
// something unusable.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <thread>

#include "audio_download/audio_download.h"
#include "http_client/http_client.h"
#include "http_client/reason_phrase.h"
#include "platform/file_writer.h"

namespace korval::audio_download::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The callbacks run inside send() and stop it by returning false. Each first records its reason in
// a local, because the transport error that follows an abort could not name it. Those locals start
// fresh on each call, so a second attempt inherits nothing from the first.
SaveResult one_attempt(const http::HttpClient& client, const std::string& url,
                       const std::filesystem::path& working, const std::filesystem::path& target,
                       const AudioDownloadSettings& settings) {
  const auto failed = [](std::string text) { return SaveFailure{std::move(text)}; };
  platform::FileWriter file;
  std::optional<long> refused_status;
  std::optional<std::string> create_error, write_error;
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  bool stalled = false;
  bool too_large = false;
  // Counted from the request's start: a host that never sends its head
  // stalls the attempt as surely as one that stops in the body.
  auto last_piece = Clock::now();

  http::Request request;
  request.url = url;
  request.headers = {{"Accept", "*/*"}, {"Referer", settings.referer}};
  request.on_head = [&](const http::ResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return false;
    }
    declared = head.content_length;
    // A declared length past the limit ends the attempt before the working file is opened. A reply
    // that declares no length is caught by the running count in on_body_chunk.
    if (declared && *declared > settings.max_size) {
      too_large = true;
      return false;
    }
    // The working file this save made and holds, emptied: never a new one.
    if (auto opened = file.open(working, platform::WriteMode::Replace, 0600); !opened) {
      create_error = opened.error();
      return false;
    }
    last_piece = Clock::now();
    return true;
  };
  request.on_body_chunk = [&](std::string_view piece) {
    // Tested before the write, so the file never grows past max_size; a reply of exactly max_size
    // bytes still passes.
    if (received + piece.size() > settings.max_size) {
      too_large = true;
      return false;
    }
    if (auto written = file.write(piece); !written) {
      write_error = written.error();
      return false;
    }
    received += piece.size();
    last_piece = Clock::now();
    return true;
  };
  // libcurl calls this at least about once a second while nothing arrives.
  request.on_progress = [&](const http::Progress&) {
    if (Clock::now() - last_piece < settings.stall) return true;
    stalled = true;
    return false;
  };

  http::HttpResult result = client.send(request);
  // The recorded reasons are asked before `result`: a stopped transfer would otherwise read as a
  // failed connection.
  if (refused_status)
    return failed(fmt::format("音频服务器返回错误：{}", http::status_with_reason(*refused_status)));
  if (too_large) return failed(too_large_text(settings.max_size));
  if (create_error) return failed(fmt::format("创建临时文件失败：{}", *create_error));
  if (write_error) return failed(fmt::format("写入临时文件失败：{}", *write_error));
  if (stalled) {
    // Whole seconds, rounded down: the default 20000 ms reads as 20.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(settings.stall).count();
    return failed(fmt::format("下载卡住：{} 秒未收到数据", secs));
  }
  if (!result) {
    const http::TransportError& e = result.error();
    if (e.kind == http::ErrorKind::Body) return failed(fmt::format("读取音频失败：{}", e.text()));
    return failed(fmt::format("连接音频服务器失败：{}", e.text()));
  }
  // The file is finished before finish_audio_download reads its size and first bytes back through
  // the path.
  if (auto flushed = file.finish(true); !flushed)
    return failed(fmt::format("刷新临时文件失败：{}", flushed.error()));
  // A reply cut short may still be larger than min_size and begin like audio, so only the declared
  // length shows the loss. With 5000000 declared and 3000000 received the attempt fails here and
  // the target is not touched.
  if (declared && received < *declared)
    return failed(fmt::format("下载不完整：已收到 {} / {} 字节", received, *declared));
  return finish_audio_download(working, target, settings);
}

}  // namespace

Result<std::string> download_with_client(const std::string& url, const std::filesystem::path& working,
                                         const std::filesystem::path& target,
                                         const AudioDownloadSettings& settings) {
  // Held by pointer so that it is built inside the try and outlives it; both attempts share it. If
  // building it throws, no attempt is made.
  std::unique_ptr<http::HttpClient> client;
  try {
    http::ClientOptions options;
    options.connect_timeout = settings.connect_timeout;
    options.user_agent = settings.user_agent;
    options.max_redirects = 10;
    client = std::make_unique<http::HttpClient>(options);
  } catch (const std::exception& e) {
    return Err(fmt::format("创建下载请求失败：{}", e.what()));
  }

  std::string last_failure;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto saved = one_attempt(*client, url, working, target, settings);
    // Copied before settled() is handed `saved` to move from.
    if (!saved) last_failure = saved.error().text;
    // A saved song or a final failure returns here, so a failure at the target never carries the
    // retry note added below the loop.
    if (auto answer = settled(std::move(saved))) return std::move(*answer);
    if (attempt == 1) std::this_thread::sleep_for(settings.retry_pause);
  }
  return Err(fmt::format("{}（已自动重试）", last_failure));
}

}  // namespace korval::audio_download::detail
