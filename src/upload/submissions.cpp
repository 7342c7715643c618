/*
 * Posts release data to the studio server and turns each reply into a command result. Each command
 * makes its own Server from the context, sends either JSON or a multipart form, and passes the
 * reply through require_success before an answer is taken from its data. Forms that carry files go
 * out through upload_reply, plain JSON through reply.
 */
#include "upload/submissions.h"

#include "studio_server/answer.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/server.h"
#include "upload/batch_save_check.h"
#include "upload/original_form.h"
#include "upload/path_names.h"

namespace korval::upload {
namespace {

using studio_server::data_of;
using studio_server::require_success;
using studio_server::Server;

// Shared last step of the commands that answer with the reply's whole data; upload_auth_file picks
// out one member instead.
CommandResult data_answer(const Result<Json>& reply) {
  return studio_server::answer(reply, [](const Json& r) { return to_answer(data_of(r)); });
}

std::string auth_content_type(const std::string& path) {
  std::string ext = lower_extension(path);
  // A path without an extension is treated as a PDF, in line with the "auth.pdf" name used when
  // the path yields no file name. An unknown extension such as "docx" is sent as plain bytes.
  if (ext.empty()) ext = "pdf";
  if (ext == "pdf") return "application/pdf";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

// The order matters: the reply must exist before its body is inspected, and the inspection must
// come before require_success, which takes the reply by move and could otherwise report a general
// refusal first.
CommandResult submit_batch(const CommandContext& ctx, const std::string& token, const Json& data) {
  const Server server(ctx);
  auto reply = server.reply(server.post_json("/api/music/saveProcessedAudio", token, data));
  if (!reply) return CommandResult::fail(reply.error());
  // A partly failed save is reported whatever code the reply carries.
  if (auto incomplete = incomplete_save_text(*reply)) return CommandResult::fail(*incomplete);
  return data_answer(require_success(std::move(reply)));
}

CommandResult submit_original(const CommandContext& ctx, const std::string& token, const Json& data) {
  const Server server(ctx);
  return data_answer(require_success(
      server.upload_reply(server.post("/api/music/upload-original", token, original_submission_form(data)))));
}

CommandResult submit_original_isrc(const CommandContext& ctx, const std::string& token, std::int64_t track_id,
                                   const Json& data) {
  const Server server(ctx);
  return data_answer(require_success(
      server.reply(server.post_json("/auth/tracks/" + std::to_string(track_id) + "/isrc", token, data))));
}

// The list is not sent bare but wrapped as the `files` member of a new object.
CommandResult batch_process_audio(const CommandContext& ctx, const std::string& token, const Json& files) {
  const Server server(ctx);
  return data_answer(require_success(
      server.reply(server.post_json("/api/music/batchProcessAudio", token, Json{{"files", files}}))));
}

CommandResult upload_auth_file(const CommandContext& ctx, const std::string& token,
                               const std::string& file_path) {
  const Server server(ctx);
  http::MultipartBody form{
      {http::FilePart{"auth_file", file_path, last_path_component(file_path).value_or("auth.pdf"),
                      auth_content_type(file_path)}}};
  auto reply = require_success(
      server.upload_reply(server.post("/api/music/uploadAuthorizationDoc", token, std::move(form))));
  return studio_server::answer(reply, [](const Json& r) {
    // Answers with the stored path as a bare string; an accepted reply without a `path` string
    // gives an empty one, not an error.
    return OJson(studio_server::string_member(data_of(r), "path").value_or(""));
  });
}

}  // namespace korval::upload
