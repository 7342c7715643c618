/*
 * Uploads a cover picture by one of two roads and answers an object with its `url`. The direct
 * road splits a data URL, obtains an upload credential, decodes the Base64 and posts the bytes to
 * the object store. The file road hands the path to the studio server in a single form and takes
 * the address from its reply.
 */
#include "upload/cover_upload.h"

#include "base/text_util.h"
#include "upload/cover_base64.h"
#include "upload/direct_credential.h"
#include "studio_server/answer.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/server.h"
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
  // A view into the text given to split_data_url, which must outlive this struct.
  std::string_view payload;
};

// "data:<header>,<payload>"; anything else is bare Base64 of a JPEG.
DataUrl split_data_url(std::string_view text) {
  // The prefix is matched in lower case only; a text starting with "DATA:" is taken as bare
  // Base64.
  if (text.substr(0, 5) != "data:") return {"image/jpeg", text};
  std::string_view rest = text.substr(5);
  auto comma = rest.find(',');
  std::string_view header = rest.substr(0, comma);
  // A data URL without a comma has no payload, which the caller refuses as an empty cover.
  std::string_view payload = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  // Parameters are cut off: "image/png;base64" becomes "image/png".
  return {std::string(header.substr(0, header.find(';'))), payload};
}

// An unlisted or empty type gets "jpg"; the type itself is still sent unchanged with the picture.
std::string extension_of_mime(const std::string& mime) {
  if (mime == "image/webp") return "webp";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  return "jpg";
}

}  // namespace

CommandResult upload_cover_base64_direct(const CommandContext& ctx, const std::string& token,
                                         const std::string& cover_base64, const std::string& filename) {
  // Nothing to send is refused: an empty address answered as success would
  // be saved as the release's cover.
  constexpr const char* kNoCover = "封面数据为空，无法上传";
  std::string_view trimmed = trim_unicode_whitespace(cover_base64);
  if (trimmed.empty()) return CommandResult::fail(kNoCover);
  DataUrl parts = split_data_url(trimmed);
  if (trim_unicode_whitespace(parts.payload).empty()) return CommandResult::fail(kNoCover);
  // A blank file name is replaced by one built from the type, such as "cover.png". It is settled
  // here because both the credential request and the file part carry it.
  const std::string upload_name =
      trim_unicode_whitespace(filename).empty() ? "cover." + extension_of_mime(parts.mime) : filename;

  auto cred = usable_direct_upload_token(ctx, token, upload_name, "cover", "七牛封面直传未启用",
                                         "七牛封面直传凭证不完整");
  if (!cred) return CommandResult::fail(cred.error());
  // Decoding follows the credential request, so damaged Base64 fails after a credential was issued
  // but before anything is posted.
  auto picture = decode_cover_base64(parts.payload);
  if (!picture) return CommandResult::fail(picture.error());
  const Bytes& bytes = *picture;
  if (bytes.empty()) return CommandResult::fail(kNoCover);

  auto stored_key = post_to_object_store(
      ctx, *cred, http::BytesPart{"file", std::string(bytes.begin(), bytes.end()), upload_name, parts.mime},
      "七牛封面直传失败");
  if (!stored_key) return CommandResult::fail(stored_key.error());
  const auto& c = *cred;
  // The credential's file_url comes first, then the key the store answered, then the credential's
  // own key. As file_url already falls back to the key when absent, the later choices matter only
  // when the reply holds it as empty text.
  return CommandResult::ok(cover_result(!c.file_url.empty() ? c.file_url : stored_key->value_or(c.key)));
}

CommandResult upload_cover_file(const CommandContext& ctx, const std::string& token,
                                const std::string& file_path) {
  const std::string upload_name = last_path_component(file_path).value_or("cover.jpg");
  const studio_server::Server server(ctx);
  http::MultipartBody form{{http::FilePart{"cover", file_path, upload_name, "application/octet-stream"}}};
  auto reply = studio_server::require_success(
      server.upload_reply(server.post("/api/music/uploadCover", token, std::move(form))));
  return studio_server::answer(reply, [](const Json& r) {
    return cover_result(studio_server::string_member(studio_server::data_of(r), "url").value_or(""));
  });
}

}  // namespace korval::upload
