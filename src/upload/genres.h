#pragma once
// The genre catalogue and the creator's own works.
#include <cstdint>
#include <string>

#include "commands/command_context.h"
#include "commands/command_types.h"

namespace korval::upload {

// One element of the server's genre list as the page gets it.
OJson genre_json(const Json& element);

CommandResult get_genres(const CommandContext& ctx, const std::string& token);
CommandResult get_my_music(const CommandContext& ctx, const std::string& token, std::uint64_t page,
                           const std::string& status);

}  // namespace korval::upload
