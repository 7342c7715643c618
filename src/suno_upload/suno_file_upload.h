#pragma once
// One local file streamed to the Suno service's upload endpoint, which
// answers the address the service can later fetch it from.
#include <chrono>
#include <string>

#include "base/result.h"
#include "commands/command_types.h"

namespace korval::suno_upload {

struct SunoUploadSettings {
  std::string origin;  // the upload service's origin, no trailing "/"
  std::chrono::milliseconds timeout{300000};
};

// The program's own settings (the origin is a build setting).
SunoUploadSettings default_suno_upload_settings();

struct SunoUploadResult {
  std::string download_url;
  std::string file_name;
  std::string message;
};
OJson suno_upload_result_json(const SunoUploadResult& r);

// The content type the service is told, by the file's extension.
std::string suno_content_type(const std::string& file_path);

Result<SunoUploadResult> upload_to_suno_file_service(const std::string& api_key, const std::string& file_path,
                                                     const SunoUploadSettings& settings);

}  // namespace korval::suno_upload
