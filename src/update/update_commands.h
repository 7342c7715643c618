#pragma once
#include "commands/dispatcher.h"

namespace korval::update {

// check_update, download_update, apply_update and the manifest update's
// apply_file_update.
void bind_update_commands(CommandBindings& b);

}  // namespace korval::update
