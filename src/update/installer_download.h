#pragma once
// Downloading a whole installer into the temporary folder, with its detached
// signature beside it.
#include <string>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::update {

// The saved installer's path, or the failure text. The detached signature,
// served beside the installer with ".sig" added to its path, is saved as
// "<path>.sig" when the server has one; without it the installer will not
// be started.
Result<std::string> download_installer(const CommandContext& ctx, const std::string& url);

}  // namespace korval::update
