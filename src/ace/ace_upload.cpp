/*
 * Turns a local song into a reference WAV, asks the studio server for an upload ticket and posts
 * the WAV to the address that ticket gives. The conversion comes first because the ticket request
 * carries the hash and size of the finished bytes. One HTTP client talks to the server; a second
 * has redirects switched off so that send_to_node can check every hop itself. A server reply that
 * is no ticket goes back as the result, without an upload.
 */
#include "ace/ace_upload.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "ace/ace_progress.h"
#include "ace/node_address.h"
#include "ace/reference_wav.h"
#include "ace/source_ticket.h"
#include "http_client/http_client.h"
#include "http_client/shared_client.h"
#include "platform/directory.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "tracks/ffmpeg_locator.h"

namespace korval::ace {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxNodeRedirects = 10;

// Two digits per byte keep leading zeros: 0x0a becomes "0a", so the 32 digest bytes give 64
// characters.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

fs::path find_reference_ffmpeg(const CommandContext& ctx) {
  const fs::path data = ctx.settings.data_dir.empty() ? platform::data_home() : ctx.settings.data_dir;
  return tracks::find_ffmpeg_with_data_copy(ctx.resource_dir, data);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The WAV goes to the ticket's address and nowhere less safe: redirects are
// followed here, one by one, so each hop is checked like the first. The
// ticket's headers (the node's credentials) stay with the node's origin.
http::HttpResult send_to_node(const http::HttpClient& client, const NodeTicket& ticket,
                              const std::string& wav, std::string& refusal) {
  const auto first_origin = origin_of(ticket.upload_url);
  http::Request req;
  req.method = http::Method::Post;
  req.url = ticket.upload_url;
  for (const auto& [name, value] : ticket.headers) req.headers.push_back({name, value});
  req.body = http::RawBody{"", wav};
  for (int hop = 0;; ++hop) {
    if (!is_allowed_node_address(req.url)) {
      refusal = hop == 0 ? "出曲节点地址不安全（只接受 https 地址），已拒绝"
                         : "出曲节点转到了不安全的地址（只接受 https 地址），已拒绝";
      return http::TransportError{http::ErrorKind::Builder, req.url, refusal};
    }
    http::HttpResult reply = client.send(req);
    if (!reply || !is_redirect(reply->status)) return reply;
    auto location = reply->header("Location");
    if (!location) return reply;
    // With a limit of 10, a redirect received at hop 9 is still followed and one received at hop
    // 10 is an error, so at most 11 requests go out.
    if (hop + 1 > kMaxNodeRedirects) {
      return http::TransportError{http::ErrorKind::Redirect, req.url, "too many redirects"};
    }
    // A relative Location is read against the address just requested, not the ticket's; the result
    // then meets the address check at the top of the loop before anything is sent to it.
    auto next = resolve_location(req.url, *location);
    if (!next) return http::TransportError{http::ErrorKind::Redirect, req.url, "invalid redirect address"};
    req.url = *next;
    // Once dropped, the headers stay dropped, even if a later hop returns to the first origin. The
    // port counts too, so another port on the same host also loses them.
    if (origin_of(req.url) != first_origin) req.headers.clear();
    // As a browser does: 307 and 308 repeat the upload, the others fetch the result.
    if (reply->status != 307 && reply->status != 308) {
      // The change lasts: a 307 met after a 303 repeats the GET without a body.
      req.method = http::Method::Get;
      req.body = http::NoBody{};
    }
  }
}

}  // namespace

Result<suno_api::HttpRelayResult> upload_ace_source(const CommandContext& ctx, const std::string& token,
                                                    const std::string& file_path) {
  emit_ace_progress(ctx, "convert", 12, "正在处理原曲");
  const fs::path ffmpeg = find_reference_ffmpeg(ctx);
  if (ffmpeg.empty()) return Err("客户端找不到 ffmpeg，无法处理原曲");
  // A pipe or device named like a song would hold ffmpeg (and a worker)
  // until the conversion's time limit: only regular files are converted.
  if (auto regular = platform::check_regular_file(file_path); !regular)
    return Err(fmt::format("原曲转 wav 失败：{}", regular.error()));

  const fs::path temp = platform::temp_dir();
  const auto limit = ctx.settings.ace.convert_limit;
  auto wav =
      convert_to_reference_wav(ffmpeg, file_path, "24000", temp, limit, ctx.settings.ffmpeg_stall_limit);
  if (!wav) return wav.err();
  // At 24 kHz, 16-bit stereo takes 96,000 bytes a second, so a full 240 s is about 23 MB and over
  // the limit, which is reached after some 196 s. At 16 kHz the same 240 s is about 15.4 MB. The
  // second run starts again from the song and gets the whole time limit anew.
  if (wav->size() > kRecodeAboveBytes) {
    wav = convert_to_reference_wav(ffmpeg, file_path, "16000", temp, limit, ctx.settings.ffmpeg_stall_limit);
    if (!wav) return wav.err();
  }
  if (wav->size() < kMinWavBytes) return Err("参考音频无法读取");
  emit_ace_progress(ctx, "convert", 40, "原曲已转成 wav");
  if (wav->size() > kMaxWavBytes) return Err("转成 wav 后文件过大，请换一首更短的原曲");

  // The ticket is asked for with the hash and size of exactly the bytes posted later, so wav must
  // not change from here on.
  const std::string hash = sha256_hex(*wav);
  http::ClientOptions options;
  options.timeout = ctx.settings.ace.request_timeout;
  options.user_agent = http::kPlainUserAgent;
  // The node's redirects are followed by hand (send_to_node), the server's
  // by the client.
  http::ClientOptions node_options = options;
  node_options.max_redirects = 0;
  std::unique_ptr<http::HttpClient> client;
  std::unique_ptr<http::HttpClient> node_client;
  try {
    client = std::make_unique<http::HttpClient>(std::move(options));
    node_client = std::make_unique<http::HttpClient>(std::move(node_options));
  } catch (const std::exception& e) {
    return Err(e.what());
  }

  emit_ace_progress(ctx, "ticket", 48, "正在申请上传");
  http::Request ticket_req;
  ticket_req.method = http::Method::Post;
  ticket_req.url = ctx.settings.server_url + "/api/veltrane/ace/source-ticket";
  ticket_req.bearer_token = token;
  ticket_req.https_redirects_only = true;
  ticket_req.body = http::json_body(source_ticket_body(hash, wav->size()));
  auto ticket_reply = client->send(ticket_req);
  if (!ticket_reply) return Err(fmt::format("申请上传失败：{}", ticket_reply.error().text()));

  auto outcome = judge_ticket_reply(ticket_reply->status, ticket_reply->text());
  if (!outcome) return outcome.err();
  if (auto* answer = std::get_if<suno_api::HttpRelayResult>(&*outcome)) return *answer;
  const auto& ticket = std::get<NodeTicket>(*outcome);

  emit_ace_progress(ctx, "upload", 62, "正在传到出曲节点");
  std::string refusal;
  auto node_reply = send_to_node(*node_client, ticket, *wav, refusal);
  if (!node_reply) {
    const auto& e = node_reply.error();
    // refusal is filled only when an address was turned down, and is tested first so that the page
    // reads that reason, not the transport error's text.
    if (!refusal.empty()) return Err(fmt::format("原曲传到出曲节点失败：{}", refusal));
    if (e.kind == http::ErrorKind::Body || e.kind == http::ErrorKind::BodyTooLarge) {
      return Err(fmt::format("读取响应失败：{}", e.text()));
    }
    return Err(fmt::format("原曲传到出曲节点失败：{}", e.text()));
  }
  const std::string text = node_reply->text();
  emit_ace_progress(ctx, "done", 100, "原曲已上传");
  // A node reply of any status, 4xx and 5xx included, is returned as a result and not as an Err,
  // so the caller has to look at the status.
  return suno_api::HttpRelayResult{static_cast<std::uint16_t>(node_reply->status),
                                   body_or_empty_object(text)};
}

}  // namespace korval::ace
