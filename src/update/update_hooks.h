#pragma once
// The update hooks of a command context with their defaults filled in:
// the system's detached start, the running program, the helper beside it
// and the installer signing key the program was built with.
#include <filesystem>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::update {

// Every empty member filled with its default.
UpdateHooks resolved_update_hooks(const CommandContext& ctx);
// The running program's file: the hook's when set, else the system's answer.
Result<std::filesystem::path> update_program_path(const CommandContext& ctx);

}  // namespace korval::update
