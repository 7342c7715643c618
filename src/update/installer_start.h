#pragma once
// Starting a downloaded installer after its signature has been verified.
#include <string>

#include "commands/command_context.h"

namespace korval {

// Empty once the installer runs and the program has been asked to exit;
// otherwise the failure text, and nothing was started.
std::string start_installer(const CommandContext& ctx, const std::string& installer_path);

}  // namespace korval
