#pragma once
// Hands a verified file update to the update helper, which finishes it
// after the program has exited and then starts the program again.
#include <filesystem>
#include <string>

#include "update/apply_spec.h"

namespace korval {

// Writes "apply.json" into the work folder and starts the helper detached
// as: korval-update <task file> <program> <pid>. Empty on success.
std::string launch_update_helper(const std::filesystem::path& work_dir, const ApplySpec& spec);

}  // namespace korval
