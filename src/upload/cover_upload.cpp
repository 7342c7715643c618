#include "upload/cover_upload.h"

#include "base/text_util.h"
#include "upload/cover_base64.h"
#include "upload/direct_credential.h"
#include "upload/json_fields.h"
#include "upload/music_request.h"
#include "upload/path_names.h"

namespace korval::upload {
namespace {

OJson cover_result(std::string url) {
  OJson j;
  j["url"] = std::move(url);
  return j;
}

struct DataUrl {
  std::string mime;
  std::string_view payload;
};

// "data:<header>,<payload>"; anything else is bare Base64 of a JPEG.
DataUrl split_data_url(std::string_view text) {
  if (text.substr(0, 5) != "data:") return {"image/jpeg", text};
  std::string_view rest = text.substr(5);
  auto comma = rest.find(',');
  std::string_view header = rest.substr(0, comma);
  std::string_view payload = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  return {std::string(header.substr(0, header.find(';'))), payload};
}

std::string extension_of_mime(const std::string& mime) {
  if (mime == "image/webp") return "webp";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  return "jpg";
}

}  // namespace

CommandResult upload_cover_base64_direct(const CommandContext& ctx, const std::string& token,
                                         const std::string& cover_base64, const std::string& filename) {
  std::string_view trimmed = trim_unicode_whitespace(cover_base64);
  if (trimmed.empty()) return CommandResult::ok(cover_result(""));
  DataUrl parts = split_data_url(trimmed);
  const std::string upload_name =
      trim_unicode_whitespace(filename).empty() ? "cover." + extension_of_mime(parts.mime) : filename;

  auto cred = usable_direct_upload_token(ctx, token, upload_name, "cover", "七牛封面直传未启用",
                                         "七牛封面直传凭证不完整");
  if (!cred.ok()) return CommandResult::fail(cred.error());
  auto picture = decode_cover_base64(parts.payload);
  if (auto* err = std::get_if<std::string>(&picture)) return CommandResult::fail(*err);
  const Bytes& bytes = std::get<Bytes>(picture);
  if (bytes.empty()) return CommandResult::ok(cover_result(""));

  auto stored_key = post_to_object_store(
      cred.value(), http::BytesPart{"file", std::string(bytes.begin(), bytes.end()), upload_name, parts.mime},
      "七牛封面直传失败");
  if (!stored_key.ok()) return CommandResult::fail(stored_key.error());
  const auto& c = cred.value();
  return CommandResult::ok(
      cover_result(!c.file_url.empty() ? c.file_url : stored_key.value().value_or(c.key)));
}

CommandResult upload_cover_file(const CommandContext& ctx, const std::string& token,
                                const std::string& file_path) {
  const std::string upload_name = last_path_component(file_path).value_or("cover.jpg");
  http::MultipartBody form{{http::FilePart{"cover", file_path, upload_name, "application/octet-stream"}}};
  auto reply = accepted(fetch_upload_reply(
      studio_request(http::Method::Post, studio_url(ctx, "/api/music/uploadCover"), token, std::move(form))));
  if (!reply.ok()) return CommandResult::fail(reply.error());
  return CommandResult::ok(cover_result(string_member(reply_data(reply.value()), "url").value_or("")));
}

}  // namespace korval::upload
