#pragma once
// Hands a verified file update to the update helper, which finishes it
// after the program has exited and then starts the program again.
#include <filesystem>

#include "base/result.h"
#include "commands/command_context.h"
#include "update/apply_spec.h"

namespace korval::update {

// Writes "apply.json" into the work folder and starts the helper detached
// as: korval-update <task file> <program> <pid>, through the given hooks.
Status launch_update_helper(const UpdateHooks& hooks, const std::filesystem::path& work_dir,
                            const ApplySpec& spec);

}  // namespace korval::update
