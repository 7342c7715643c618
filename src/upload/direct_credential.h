#pragma once
// The one-time credential for a form upload to the object store, issued by
// the studio server per object and used once.
#include <optional>
#include <string>
#include <string_view>

#include "http_client/http_types.h"
#include "commands/command_context.h"
#include "base/result.h"

namespace korval::upload {

struct DirectUploadToken {
  bool enabled = false;
  std::optional<std::string> reason;
  std::string upload_url;
  std::string token;
  std::string key;
  std::string file_url;  // defaults to the key
};

// POST /api/music/direct-upload-token with the form {file_name, category};
// the reply's `data` (null when absent).
Result<Json> request_direct_upload_token(const CommandContext& ctx, const std::string& token,
                                         const std::string& file_name, const std::string& category);

DirectUploadToken read_direct_upload_token(const Json& data);

// Requests and checks a credential: `reason` or the disabled text when not
// enabled, the incomplete text when the address, token or key is missing.
Result<DirectUploadToken> usable_direct_upload_token(const CommandContext& ctx, const std::string& token,
                                                     const std::string& file_name,
                                                     const std::string& category,
                                                     std::string_view disabled_text,
                                                     std::string_view incomplete_text);

// Sends a form to the object store (no Bearer header, no cache buster) and
// returns the key the store answered with, if any. A status outside 2xx
// fails with "{failed_prefix}: HTTP {status} {body}". Like every request
// that carries a file it ends once nothing has moved for the settings'
// upload stall window.
Result<std::optional<std::string>> post_to_object_store(const CommandContext& ctx,
                                                        const DirectUploadToken& cred,
                                                        http::MultipartPart file_part,
                                                        std::string_view failed_prefix,
                                                        http::ProgressFn on_progress = {});

}  // namespace korval::upload
