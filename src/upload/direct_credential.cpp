#include "upload/direct_credential.h"

#include <fmt/format.h>

#include "http_client/shared_client.h"
#include "http_client/stall_guard.h"
#include "upload/json_fields.h"
#include "upload/music_request.h"
#include "upload/upload_tuning.h"

namespace korval::upload {

Outcome<Json> request_direct_upload_token(const CommandContext& ctx, const std::string& token,
                                          const std::string& file_name, const std::string& category) {
  http::FormBody form{{{"file_name", file_name}, {"category", category}}};
  auto reply = fetch_accepted_reply(studio_request(
      http::Method::Post, studio_url(ctx, "/api/music/direct-upload-token"), token, std::move(form)));
  if (!reply.ok()) return reply;
  return reply_data(reply.value());
}

DirectUploadToken read_direct_upload_token(const Json& data) {
  DirectUploadToken t;
  t.enabled = data.is_object() && data.contains("enabled") && data["enabled"].is_boolean() &&
              data["enabled"].get<bool>();
  t.reason = string_member(data, "reason");
  t.upload_url = string_member(data, "upload_url").value_or("");
  t.token = string_member(data, "token").value_or("");
  t.key = string_member(data, "key").value_or("");
  t.file_url = string_member(data, "file_url").value_or(t.key);
  return t;
}

Outcome<DirectUploadToken> usable_direct_upload_token(const CommandContext& ctx, const std::string& token,
                                                      const std::string& file_name,
                                                      const std::string& category,
                                                      std::string_view disabled_text,
                                                      std::string_view incomplete_text) {
  auto data = request_direct_upload_token(ctx, token, file_name, category);
  if (!data.ok()) return Failure{data.error()};
  DirectUploadToken cred = read_direct_upload_token(data.value());
  if (!cred.enabled) return Failure{cred.reason.value_or(std::string(disabled_text))};
  if (cred.upload_url.empty() || cred.token.empty() || cred.key.empty())
    return Failure{std::string(incomplete_text)};
  return cred;
}

Outcome<std::optional<std::string>> post_to_object_store(const DirectUploadToken& cred,
                                                         http::MultipartPart file_part,
                                                         std::string_view failed_prefix,
                                                         http::ProgressFn on_progress) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = cred.upload_url;
  request.body = http::MultipartBody{
      {http::TextPart{"token", cred.token}, http::TextPart{"key", cred.key}, std::move(file_part)}};
  request.on_progress = std::move(on_progress);
  http::HttpResult result =
      http::send_with_stall_limit(http::shared_http_client(), std::move(request), upload_stall_window());
  if (!result.ok()) return Failure{to_error_text(result.error())};
  const http::Response& response = result.response();
  std::string body = response.text();
  if (response.status < 200 || response.status > 299) {
    return Failure{fmt::format("{}: HTTP {} {}", failed_prefix, response.status, body)};
  }
  auto reply = parse_music_json(body);
  if (!reply.ok()) return Failure{reply.error()};
  return string_member(reply.value(), "key");
}

}  // namespace korval::upload
