/*
 * Obtains a credential for uploading straight to an object store and performs that upload.
 * usable_direct_upload_token asks the studio server, reads the reply's data into a
 * DirectUploadToken and refuses one that is disabled or incomplete. post_to_object_store then
 * needs such a checked credential, since it uses the address, token and key without testing them
 * again.
 */
#include "upload/direct_credential.h"

#include <fmt/format.h>

#include "base/text_util.h"
#include "http_client/shared_client.h"
#include "http_client/stall_guard.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/reply_json.h"
#include "studio_server/server.h"

namespace korval::upload {

using studio_server::string_member;

// Asks for a credential for one file name and category. A failure is passed on unchanged; on
// success only the reply's data is returned, not its envelope.
Result<Json> request_direct_upload_token(const CommandContext& ctx, const std::string& token,
                                         const std::string& file_name, const std::string& category) {
  const studio_server::Server server(ctx);
  http::FormBody form{{{"file_name", file_name}, {"category", category}}};
  auto reply = studio_server::require_success(
      server.reply(server.post("/api/music/direct-upload-token", token, std::move(form))));
  if (!reply) return reply;
  return studio_server::data_of(*reply);
}

DirectUploadToken read_direct_upload_token(const Json& data) {
  DirectUploadToken t;
  // A missing flag counts as disabled, so a reply must switch direct upload on explicitly.
  t.enabled = studio_server::bool_member(data, "enabled").value_or(false);
  t.reason = string_member(data, "reason");
  t.upload_url = string_member(data, "upload_url").value_or("");
  t.token = string_member(data, "token").value_or("");
  t.key = string_member(data, "key").value_or("");
  // Falls back to the key, which therefore has to be read first.
  t.file_url = string_member(data, "file_url").value_or(t.key);
  return t;
}

Result<DirectUploadToken> usable_direct_upload_token(const CommandContext& ctx, const std::string& token,
                                                     const std::string& file_name,
                                                     const std::string& category,
                                                     std::string_view disabled_text,
                                                     std::string_view incomplete_text) {
  auto data = request_direct_upload_token(ctx, token, file_name, category);
  if (!data) return data.err();
  DirectUploadToken cred = read_direct_upload_token(*data);
  // The server's own reason takes precedence over the caller's text. This comes before the field
  // check, so a disabled credential is reported as disabled even when its fields are empty too.
  if (!cred.enabled) return Err(cred.reason.value_or(std::string(disabled_text)));
  // file_url is not required: the upload itself does not use it.
  if (cred.upload_url.empty() || cred.token.empty() || cred.key.empty())
    return Err(std::string(incomplete_text));
  return cred;
}

Result<std::optional<std::string>> post_to_object_store(const CommandContext& ctx,
                                                        const DirectUploadToken& cred,
                                                        http::MultipartPart file_part,
                                                        std::string_view failed_prefix,
                                                        http::ProgressFn on_progress) {
  // The object store is no studio-server origin: no Bearer header, no
  // cache buster, no envelope.
  http::Request request;
  request.method = http::Method::Post;
  request.url = cred.upload_url;
  request.body = http::MultipartBody{
      {http::TextPart{"token", cred.token}, http::TextPart{"key", cred.key}, std::move(file_part)}};
  request.on_progress = std::move(on_progress);
  // The time limit is the stall window from the settings. The request is moved into the call and
  // must not be used afterwards.
  http::HttpResult result = http::send_with_stall_limit(http::shared_http_client(), std::move(request),
                                                        ctx.settings.upload.stall_window);
  if (!result) return Err(result.error().text());
  std::string body = result->text();
  // Every 2xx status is accepted. For others the message carries the caller's prefix, the status
  // and the quoted body, which is why the body is read first.
  if (result->status < 200 || result->status > 299) {
    return Err(fmt::format("{}: HTTP {} {}", failed_prefix, result->status, quoted_argument(body)));
  }
  auto reply = studio_server::parse_reply_json(body);
  // A body that does not parse is a failure even after a 2xx status.
  if (!reply) return reply.err();
  // A reply without `key` is still a success with an empty optional; upload_cover_base64_direct
  // then uses the key from the credential.
  return string_member(*reply, "key");
}

}  // namespace korval::upload
