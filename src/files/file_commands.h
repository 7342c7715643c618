#pragma once
#include "commands/dispatcher.h"

namespace korval::files {

// The small file commands and the version.
void bind_file_commands(CommandBindings& b);

}  // namespace korval::files
