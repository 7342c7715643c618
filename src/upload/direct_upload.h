#pragma once
// Audio straight to the object store with a one-time credential, streamed
// from disk with progress events.
#include <string>

#include "commands/command_context.h"
#include "commands/command_types.h"

namespace korval::upload {

CommandResult get_direct_upload_token(const CommandContext& ctx, const std::string& token,
                                      const std::string& filename,
                                      const std::optional<std::string>& category);
CommandResult upload_audio_direct(const CommandContext& ctx, const std::string& token,
                                  const std::string& file_path);

// The content type of an audio file, by its extension.
std::string audio_content_type(const std::string& file_path);

}  // namespace korval::upload
