#pragma once
// Every child of the managed runtime's Python starts from this description:
// a clean Python environment (no user site, no inherited PYTHONPATH or
// PYTHONHOME, UTF-8 streams) and a search path that puts the runtime's own
// folders first, so its libraries win over whatever else is installed.
#include <filesystem>

#include "platform/child_spec.h"

namespace korval::stem_sep {

platform::ChildSpec runtime_python_command(const std::filesystem::path& python);
// Model caches of the separation children live in the runtime's torch folder.
void add_torch_env(platform::ChildSpec& spec, const std::filesystem::path& torch_dir);

}  // namespace korval::stem_sep
