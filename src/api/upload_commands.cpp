// upload_cover and upload_preview: a pack's cover image and its preview
// clips, sent as multipart forms with the file streamed from disk.

#include "api/api_bindings.h"
#include "api/upload_file_name.h"
#include "platform/file_reader.h"
#include "studio_server/answer.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/reply_json.h"

namespace korval::api {
namespace {

using studio_server::data_of;
using studio_server::Server;
using studio_server::text_member;

// Fails with the system's text when the file cannot be read, checked before
// any client is built or request made.
Status readable_file(const std::string& path) {
  platform::FileReader file;
  return file.open(path);
}

CommandResult upload_cover(const Server& server, const std::string& token, const std::string& path) {
  http::MultipartBody form{
      {http::FilePart{"cover", path, upload_file_name(path, "cover.jpg"), "application/octet-stream"}}};
  auto reply = studio_server::require_success(
      server.reply(server.post("/api/veltrane/packs/cover", token, std::move(form))), "cover upload failed");
  return studio_server::answer(reply,
                               [](const Json& rep) { return OJson(text_member(data_of(rep), "url")); });
}

// Unlike the other calls this one has a client of its own, requires a 2xx
// status as well as the envelope's code, and reads the body as UTF-8 JSON
// without the charset rules.
CommandResult upload_preview(const Server& server, const ApiClients& clients, const std::string& token,
                             const std::string& path, std::int64_t pack_id, std::uint64_t track_index) {
  if (auto readable = readable_file(path); !readable) return CommandResult::fail(readable.error());
  std::unique_ptr<http::HttpClient> client;
  try {
    client = std::make_unique<http::HttpClient>(clients.preview);
  } catch (const std::exception& e) {
    return CommandResult::fail(e.what());
  }
  http::MultipartBody form{{
      http::TextPart{"pack_id", std::to_string(pack_id)},
      http::TextPart{"track_index", std::to_string(track_index)},
      http::FilePart{"preview", path, upload_file_name(path, "preview.mp3"), "audio/mpeg"},
  }};
  http::HttpResult result =
      client->send(server.post("/api/veltrane/packs/preview-upload", token, std::move(form)));
  if (!result) {
    const auto& e = result.error();
    if (e.kind == http::ErrorKind::File || e.kind == http::ErrorKind::Body ||
        e.kind == http::ErrorKind::BodyTooLarge)
      return CommandResult::fail(e.text());
    return CommandResult::fail("网络请求失败：" + e.text());
  }
  auto parsed = studio_server::parse_reply_json(result->body);
  if (!parsed) return CommandResult::fail("error decoding response body");
  const Json& reply = *parsed;
  if (result->status >= 200 && result->status <= 299 && studio_server::is_success(reply)) {
    return CommandResult::ok(text_member(data_of(reply), "url"));
  }
  return CommandResult::fail(studio_server::message_or(reply, "上传失败"));
}

}  // namespace

void bind_upload_commands(CommandBindings& b, SharedClients clients) {
  b.bind("upload_cover", [clients](const CommandContext& ctx, const Args& a) {
    return upload_cover(studio_server_of(ctx, *clients), a.str("token"), a.str("filePath"));
  });
  b.bind("upload_preview", [clients](const CommandContext& ctx, const Args& a) {
    return upload_preview(studio_server_of(ctx, *clients), *clients, a.str("token"), a.str("filePath"),
                          a.i64("packId"), a.u64("trackIndex"));
  });
}

}  // namespace korval::api
