#pragma once
#include "commands/dispatcher.h"

namespace korval::update {

// apply_file_update.
void bind_file_update_commands(CommandBindings& b);

}  // namespace korval::update
