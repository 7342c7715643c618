#include "upload/original_form.h"

#include "platform/directory.h"
#include "studio_server/members.h"
#include "upload/cover_base64.h"
#include "upload/form_text_parts.h"
#include "upload/path_names.h"

namespace korval::upload {
namespace {

using studio_server::string_member;

bool is_regular_file(const std::string& path) { return !path.empty() && platform::is_file(path); }

// A path that names no existing file is left out without notice; the file
// itself is streamed from disk while the form is sent.
bool add_file_part(http::MultipartBody& form, const std::string& part, const std::optional<std::string>& path,
                   const std::string& mime) {
  if (!path || !is_regular_file(*path)) return false;
  form.parts.push_back(http::FilePart{part, *path, last_path_component(*path).value_or("file"), mime});
  return true;
}

}  // namespace

std::string proof_content_type(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "mp4") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

http::MultipartBody original_submission_form(const Json& data) {
  http::MultipartBody form;
  for (auto& [name, text] :
       object_text_parts(data, {"cover_local_path", "stems_local_path", "auth_local_path", "cover_base64"})) {
    form.parts.push_back(http::TextPart{name, text});
  }

  const auto cover_path = string_member(data, "cover_local_path");
  if (cover_path && !cover_path->empty()) {
    add_file_part(form, "cover_file", cover_path, "application/octet-stream");
  } else if (auto b64 = string_member(data, "cover_base64"); b64 && !b64->empty()) {
    // A data URL or bare Base64: only the text after the last comma counts;
    // a cover that does not decode is left out rather than failing the work.
    auto comma = b64->rfind(',');
    auto decoded = decode_cover_base64(comma == std::string::npos ? *b64 : b64->substr(comma + 1));
    if (decoded && !decoded->empty()) {
      form.parts.push_back(http::BytesPart{"cover_file", std::string(decoded->begin(), decoded->end()),
                                           "cover.jpg", "image/jpeg"});
    }
  }
  add_file_part(form, "stems_file", string_member(data, "stems_local_path"), "application/zip");
  add_file_part(form, "auth_file", string_member(data, "auth_local_path"), "application/octet-stream");
  const Json proofs =
      data.is_object() && data.contains("proof_local_paths") ? data["proof_local_paths"] : Json();
  if (proofs.is_array()) {
    for (const Json& p : proofs) {
      if (!p.is_string()) continue;
      const std::string path = p.get<std::string>();
      add_file_part(form, "proof_files[]", path, proof_content_type(path));
    }
  }
  return form;
}

}  // namespace korval::upload
