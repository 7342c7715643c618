#include "upload/submissions.h"

#include "upload/batch_save_check.h"
#include "upload/form_text_parts.h"
#include "upload/json_fields.h"
#include "upload/music_request.h"
#include "upload/original_form.h"
#include "upload/path_names.h"

namespace korval::upload {
namespace {

http::Request json_post(const CommandContext& ctx, std::string_view path, const std::string& token,
                        const Json& body) {
  return studio_request(http::Method::Post, studio_url(ctx, path), token,
                        http::json_body(compact_json(body)));
}

CommandResult data_of(const Outcome<Json>& reply) {
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(to_answer(reply_data(reply.value())));
}

std::string auth_content_type(const std::string& path) {
  std::string ext = lower_extension(path);
  if (ext.empty()) ext = "pdf";
  if (ext == "pdf") return "application/pdf";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

CommandResult submit_batch(const CommandContext& ctx, const std::string& token, const Json& data) {
  auto reply = fetch_music_reply(json_post(ctx, "/api/music/saveProcessedAudio", token, data));
  if (!reply.ok()) return CommandResult::fail(reply.error());
  // A partly failed save is reported whatever code the reply carries.
  if (auto incomplete = incomplete_save_text(reply.value())) return CommandResult::fail(*incomplete);
  return data_of(accepted(std::move(reply)));
}

CommandResult submit_original(const CommandContext& ctx, const std::string& token, const Json& data) {
  return data_of(accepted(
      fetch_upload_reply(studio_request(http::Method::Post, studio_url(ctx, "/api/music/upload-original"),
                                        token, original_submission_form(data)))));
}

CommandResult submit_original_isrc(const CommandContext& ctx, const std::string& token, std::int64_t track_id,
                                   const Json& data) {
  return data_of(fetch_accepted_reply(
      json_post(ctx, "/auth/tracks/" + std::to_string(track_id) + "/isrc", token, data)));
}

CommandResult batch_process_audio(const CommandContext& ctx, const std::string& token, const Json& files) {
  return data_of(
      fetch_accepted_reply(json_post(ctx, "/api/music/batchProcessAudio", token, Json{{"files", files}})));
}

CommandResult upload_auth_file(const CommandContext& ctx, const std::string& token,
                               const std::string& file_path) {
  http::MultipartBody form{
      {http::FilePart{"auth_file", file_path, last_path_component(file_path).value_or("auth.pdf"),
                      auth_content_type(file_path)}}};
  auto reply = accepted(fetch_upload_reply(studio_request(
      http::Method::Post, studio_url(ctx, "/api/music/uploadAuthorizationDoc"), token, std::move(form))));
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(string_member(reply_data(reply.value()), "path").value_or(""));
}

}  // namespace korval::upload
