#pragma once
#include "commands/dispatcher.h"

namespace korval::config {

// load_config and save_config: the page's session in the configuration file.
void bind_config_commands(CommandBindings& b);

}  // namespace korval::config
