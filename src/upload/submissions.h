#pragma once
// Release submissions to the studio server: batch saves, original works
// with their files, ISRC applications, batch processing, authorisation
// documents.
#include <cstdint>
#include <string>

#include "commands/command_context.h"
#include "commands/command_types.h"

namespace korval::upload {

CommandResult submit_batch(const CommandContext& ctx, const std::string& token, const Json& data);
CommandResult submit_original(const CommandContext& ctx, const std::string& token, const Json& data);
CommandResult submit_original_isrc(const CommandContext& ctx, const std::string& token, std::int64_t track_id,
                                   const Json& data);
CommandResult batch_process_audio(const CommandContext& ctx, const std::string& token, const Json& files);
CommandResult upload_auth_file(const CommandContext& ctx, const std::string& token,
                               const std::string& file_path);

}  // namespace korval::upload
