#pragma once
// Binds the music publishing commands (uploads, tags, genres, submissions).
#include "commands/dispatcher.h"

namespace korval::upload {

void bind_upload_commands(CommandBindings& b);

}  // namespace korval::upload
