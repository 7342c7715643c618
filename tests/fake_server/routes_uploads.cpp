// Pack covers and preview clips, and the files stored from them.
#include <charconv>

#include "fake_server/fake_server_context.h"
#include "fake_server/pack_json.h"

namespace korval::fake {
namespace {

// Keeps everything from the last dot on, so "take.final.wav" passes ".wav" to safe_component. A
// name with no dot, or ending in one, gets `fallback` unchanged.
std::string extension_of(const std::string& file_name, const char* fallback) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot + 1 == file_name.size()) return fallback;
  return safe_component(file_name.substr(dot));
}

// Goes by the end of the name, not by the bytes, and is case-sensitive: "a.JPG" is served as
// application/octet-stream.
std::string served_type(const std::string& name) {
  auto ends = [&](const char* ext) {
    std::string e(ext);
    // The size test must come first: for a name shorter than the extension the subtraction would
    // wrap around and compare() would throw.
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".gif")) return "image/gif";
  if (ends(".webp")) return "image/webp";
  if (ends(".mp3")) return "audio/mpeg";
  if (ends(".wav")) return "audio/wav";
  return "application/octet-stream";
}

void upload_cover(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Held until the upload is stored, since requests share the state and its upload counter.
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  const auto* file = file_part(req, "cover");
  if (file == nullptr || file->content.empty()) return reply_fail(res, 400, "请选择封面图片", 400);
  // The number is taken after the checks, so a refused request uses none up. With next_upload_seq
  // at 7, a file named "art" becomes "cover-7.jpg".
  StoredUpload up = stored_upload_of(
      *file, "cover-" + std::to_string(ctx.state.next_upload_seq++) + extension_of(file->filename, ".jpg"),
      "cover", *user);
  reply_ok(res, Json{{"url", ctx.state.store_upload(std::move(up))}});
}

void upload_preview(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  const FakeUser* user = require_user(ctx.state, req, res);
  if (user == nullptr) return;
  // A field counts only when from_chars consumes it whole: "12" gives 12, while "12a", " 12", an
  // empty field and a value beyond 64 bits give nullopt, as a missing one does. A minus sign is
  // accepted, hence the separate test of track_index below.
  auto number = [&](const char* name) -> std::optional<std::int64_t> {
    const auto* part = file_part(req, name);
    if (part == nullptr) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(part->content.data(), part->content.data() + part->content.size(), v);
    if (ec != std::errc() || end != part->content.data() + part->content.size()) return std::nullopt;
    return v;
  };
  const auto pack_id = number("pack_id");
  const auto track_index = number("track_index");
  const auto* file = file_part(req, "preview");
  if (!pack_id || !track_index || *track_index < 0 || file == nullptr || file->content.empty()) {
    return reply_fail(res, 400, "试听参数不完整", 400);
  }
  auto it = ctx.state.packs.find(*pack_id);
  // A pack the user may not view gets the same 404 as one that does not exist.
  if (it == ctx.state.packs.end() || !may_view(it->second, *user))
    return reply_fail(res, 404, "资源包不存在", 404);
  StoredUpload up =
      stored_upload_of(*file,
                       "preview-" + std::to_string(*pack_id) + "-" + std::to_string(*track_index) + "-" +
                           std::to_string(ctx.state.next_upload_seq++) + extension_of(file->filename, ".mp3"),
                       "preview", *user);
  up.extra = Json{{"pack_id", *pack_id}, {"track_index", *track_index}};
  reply_ok(res, Json{{"url", ctx.state.store_upload(std::move(up))}});
}

void serve_upload(FakeServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(ctx.state.mu);
  auto it = ctx.state.uploads.find(req.matches[1]);
  if (it == ctx.state.uploads.end()) return reply_fail(res, 404, "not found", 404);
  // set_content copies the bytes, so the response does not depend on the stored upload once the
  // lock is released.
  res.set_content(it->second.data, served_type(it->second.name));
}

}  // namespace

void register_uploads_routes(FakeServerContext& ctx) {
  ctx.post("/api/veltrane/packs/cover", [&ctx](const auto& req, auto& res) { upload_cover(ctx, req, res); });
  ctx.post("/api/veltrane/packs/preview-upload",
           [&ctx](const auto& req, auto& res) { upload_preview(ctx, req, res); });
  ctx.get(R"(/uploads/([A-Za-z0-9._-]+))",
          [&ctx](const auto& req, auto& res) { serve_upload(ctx, req, res); });
}

}  // namespace korval::fake
