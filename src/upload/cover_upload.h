#pragma once
// Cover pictures: from a data URL straight to the object store, or from a
// file to the studio server.
#include <string>

#include "commands/command_context.h"
#include "commands/command_types.h"

namespace korval::upload {

CommandResult upload_cover_base64_direct(const CommandContext& ctx, const std::string& token,
                                         const std::string& cover_base64, const std::string& filename);
CommandResult upload_cover_file(const CommandContext& ctx, const std::string& token,
                                const std::string& file_path);

}  // namespace korval::upload
