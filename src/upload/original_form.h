#pragma once
// The multipart form of an original-work submission, built from the page's
// JSON object and the local files it names.
#include "http_client/http_types.h"
#include "commands/command_types.h"

namespace korval::upload {

http::MultipartBody original_submission_form(const Json& data);

// The content type of a proof file (screenshot or screen recording).
std::string proof_content_type(const std::string& path);

}  // namespace korval::upload
