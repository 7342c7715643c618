#pragma once
// Starting a downloaded installer after its signature has been verified.
#include <string>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::update {

// Succeeds once the installer runs and the program has been asked to exit;
// on failure nothing was started.
Status start_installer(const CommandContext& ctx, const std::string& installer_path);

}  // namespace korval::update
