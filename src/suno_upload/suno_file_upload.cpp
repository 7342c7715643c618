/*
 * Sends one local file to the upload endpoint as a multipart POST and turns the reply into a
 * result or an error text. The file is checked first, then the request is built and sent, and the
 * outcome is judged in layers: transport, HTTP status, the reply's own verdict, and last the
 * address. Each layer returns early, so a result exists only when all of them have passed. The
 * JSON helpers treat a missing or mistyped field as absent, which leaves the choice of fallback to
 * their callers.
 */
#include "suno_upload/suno_file_upload.h"

#include <fmt/format.h>

#include <map>
#include <memory>

#include "base/text_util.h"
#include "commands/built_in_settings.h"
#include "http_client/http_client.h"
#include "platform/directory.h"
#include "upload/path_names.h"

namespace korval::suno_upload {
namespace {

// A missing member, a null and a value of another type all read as none, so callers can chain
// fallbacks. An empty string is still a value.
std::optional<std::string> string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepted when `code` is the whole number 200 (not 200.0), else when
// `success` is true.
bool reply_accepted(const Json& reply) {
  if (!reply.is_object()) return false;
  auto code = reply.find("code");
  if (code != reply.end() && code->is_number_integer() && code->get<long long>() == 200) return true;
  // Reached for any other code as well as for none: {"code": 201, "success": true} is accepted
  // here.
  auto success = reply.find("success");
  return success != reply.end() && success->is_boolean() && success->get<bool>();
}

// Only a missing or non-text downloadUrl falls back to fileUrl: an empty
// downloadUrl means the service has no address for the file.
std::string address_of(const Json& reply) {
  // Without "data" this is a null, in which both lookups find nothing; the address comes back
  // empty and the upload is reported as failed.
  const Json data = reply.is_object() && reply.contains("data") ? reply["data"] : Json();
  if (auto url = string_member(data, "downloadUrl")) return *url;
  return string_member(data, "fileUrl").value_or("");
}

}  // namespace

SunoUploadSettings default_suno_upload_settings() {
  SunoUploadSettings s;
  s.origin = built_in_suno_upload_origin();
  return s;
}

OJson suno_upload_result_json(const SunoUploadResult& r) {
  OJson j;
  // Constant, because a failed upload carries an error text and has no SunoUploadResult to
  // convert.
  j["success"] = true;
  j["download_url"] = r.download_url;
  j["file_name"] = r.file_name;
  j["message"] = r.message;
  return j;
}

std::string suno_content_type(const std::string& file_path) {
  static const std::map<std::string, std::string> kTypes = {
      {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},   {"m4a", "audio/mp4"},  {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},   {"flac", "audio/flac"}, {"aif", "audio/aiff"}, {"aiff", "audio/aiff"},
      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"png", "image/png"},  {"webp", "image/webp"},
      {"bmp", "image/bmp"},   {"gif", "image/gif"},   {"mp4", "video/mp4"},  {"mov", "video/quicktime"},
      {"webm", "video/webm"},
  };
  // The keys are lower case and without a dot, so the lookup depends on getting the extension in
  // that form. One that is not in the table is sent as plain bytes.
  auto it = kTypes.find(upload::lower_extension(file_path));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

Result<SunoUploadResult> upload_to_suno_file_service(const std::string& api_key, const std::string& file_path,
                                                     const SunoUploadSettings& settings) {
  // Only regular files: a pipe or device would hold the upload open for ever.
  auto size = platform::file_size(file_path);
  // Something that is there but is no regular file is named as such.
  if (!size)
    return Err(platform::file_stamp(file_path) ? "不是普通文件（文件夹、管道或设备），无法上传"
                                               : "文件不存在");
  // This name goes out twice, as the part's file name and as the fileName field, and later stands
  // in when the reply names no file.
  const std::string upload_name = upload::last_path_component(file_path).value_or("audio.mp3");
  // `size` is an optional, so an empty file passes the test above with the value 0 and has to be
  // refused separately.
  if (*size == 0) return Err("音频文件为空");

  http::Request request;
  request.method = http::Method::Post;
  request.url = settings.origin + "/api/file-stream-upload";
  request.bearer_token = api_key;
  request.body = http::MultipartBody{{
      http::FilePart{"file", file_path, upload_name, suno_content_type(file_path)},
      http::TextPart{"uploadPath", "audio/korval"},
      http::TextPart{"fileName", upload_name},
  }};

  std::unique_ptr<http::HttpClient> client;
  // An exception from building the client becomes an ordinary error here, like the other failures
  // the caller gets.
  try {
    http::ClientOptions options;
    options.timeout = settings.timeout;
    options.user_agent = "KORVAL-Tonvera";
    client = std::make_unique<http::HttpClient>(options);
  } catch (const std::exception& e) {
    return Err(e.what());
  }

  http::HttpResult sent = client->send(request);
  if (!sent) {
    const http::TransportError& e = sent.error();
    // The file is opened (and read) while the request goes out.
    if (e.kind == http::ErrorKind::File) return Err(fmt::format("读取文件失败：{}", e.detail));
    if (e.kind == http::ErrorKind::Body || e.kind == http::ErrorKind::BodyTooLarge) return Err(e.text());
    return Err(fmt::format("Suno 上传请求失败：{}", e.text()));
  }

  const std::string text = sent->text();
  Json reply = parse_outside_json(text);
  // A reply that is not JSON, such as an HTML error page, becomes its own msg. It then has neither
  // code nor success, so it is refused even under HTTP 200, with its raw text as the reason.
  if (reply.is_discarded()) reply = Json{{"msg", text}};
  const auto msg = string_member(reply, "msg");

  // The status is judged before the body: a 500 whose body says code 200 still fails. The whole
  // text is shown when there is no msg.
  if (sent->status < 200 || sent->status > 299)
    return Err(fmt::format("Suno 上传失败 (HTTP {})：{}", sent->status, quoted_argument(msg.value_or(text))));
  if (!reply_accepted(reply)) return Err(fmt::format("Suno 上传失败：{}", msg.value_or("未知错误")));

  SunoUploadResult result;
  result.download_url = address_of(reply);
  if (result.download_url.empty()) return Err("Suno 未返回可用的文件 URL");
  const Json data = reply.is_object() && reply.contains("data") ? reply["data"] : Json();
  result.file_name = string_member(data, "fileName").value_or(upload_name);
  result.message = msg.value_or("上传成功");
  return result;
}

}  // namespace korval::suno_upload
