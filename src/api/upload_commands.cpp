// upload_cover and upload_preview: a pack's cover image and its preview
// clips, sent as multipart forms with the file streamed from disk.

#include "api/api_bindings.h"
#include "api/studio_server.h"
#include "api/upload_file_name.h"
#include "platform/file_reader.h"

namespace korval {
namespace {

// The system's text when the file cannot be read, checked before any client
// is built or request made; empty when it can.
std::string unreadable_file_text(const std::string& path) {
  platform::FileReader file;
  auto opened = file.open(path);
  return opened ? std::string{} : opened.error();
}

CommandResult upload_cover(const StudioServer& server, const std::string& token, const std::string& path) {
  http::Request r;
  r.method = http::Method::Post;
  r.url = server.url("/api/veltrane/packs/cover");
  r.bearer_token = token;
  r.body = http::MultipartBody{
      {http::FilePart{"cover", path, upload_file_name(path, "cover.jpg"), "application/octet-stream"}}};
  auto reply = http::require_success(server.send(r), "cover upload failed");
  return answer(reply, [](const Json& rep) {
    return OJson(http::json_str_field(http::json_member(rep, "data"), "url"));
  });
}

// Unlike the other calls this one has a client of its own, requires a 2xx
// status as well as the envelope's code, and reads the body as UTF-8 JSON
// without the charset rules.
CommandResult upload_preview(const StudioServer& server, const std::string& token, const std::string& path,
                             std::int64_t pack_id, std::uint64_t track_index) {
  if (std::string err = unreadable_file_text(path); !err.empty()) return CommandResult::fail(err);
  std::unique_ptr<http::HttpClient> client;
  try {
    client = std::make_unique<http::HttpClient>(server.clients().preview);
  } catch (const std::exception& e) {
    return CommandResult::fail(e.what());
  }
  http::Request r;
  r.method = http::Method::Post;
  r.url = server.url("/api/veltrane/packs/preview-upload");
  r.bearer_token = token;
  r.body = http::MultipartBody{{
      http::TextPart{"pack_id", std::to_string(pack_id)},
      http::TextPart{"track_index", std::to_string(track_index)},
      http::FilePart{"preview", path, upload_file_name(path, "preview.mp3"), "audio/mpeg"},
  }};
  http::HttpResult result = client->send(r);
  if (!result.ok()) {
    const auto& e = result.error();
    if (e.kind == http::ErrorKind::File || e.kind == http::ErrorKind::Body ||
        e.kind == http::ErrorKind::BodyTooLarge)
      return CommandResult::fail(e.text());
    return CommandResult::fail("网络请求失败：" + e.text());
  }
  const http::Response& res = result.response();
  auto parsed = http::parse_api_json(res.body);
  if (!parsed.value) return CommandResult::fail("error decoding response body");
  const Json& reply = *parsed.value;
  if (res.status >= 200 && res.status <= 299 && http::is_api_success(reply)) {
    return CommandResult::ok(http::json_str_field(http::json_member(reply, "data"), "url"));
  }
  return CommandResult::fail(http::api_error_message(reply, "上传失败"));
}

}  // namespace

void bind_upload_commands(CommandBindings& b, SharedClients clients) {
  b.bind("upload_cover", [clients](const CommandContext& ctx, const Args& a) {
    return upload_cover(StudioServer(ctx, *clients), a.str("token"), a.str("filePath"));
  });
  b.bind("upload_preview", [clients](const CommandContext& ctx, const Args& a) {
    return upload_preview(StudioServer(ctx, *clients), a.str("token"), a.str("filePath"), a.i64("packId"),
                          a.u64("trackIndex"));
  });
}

}  // namespace korval
