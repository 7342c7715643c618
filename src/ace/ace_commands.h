#pragma once
#include "commands/dispatcher.h"

namespace korval::ace {

// ace_upload_source.
void bind_ace_commands(CommandBindings& b);

}  // namespace korval::ace
