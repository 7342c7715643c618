#pragma once
#include "main/dispatcher.h"

namespace korval {

// Configuration, small file commands and the version.
void bind_file_commands(CommandBindings& b);

}  // namespace korval
