#pragma once
// Where the managed Python runtime ("stem-runtime") and the separation
// script live. Both are looked for beside the program only: a folder found
// by walking up from the working folder could be planted by anyone.
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::stem_sep {

// The runtime folder: <program>/stem-runtime when it holds an interpreter,
// else <program>/resources/stem-runtime (which need not exist yet).
Result<std::filesystem::path> locate_stem_runtime(const CommandContext& ctx);

struct RuntimePython {
  std::optional<std::filesystem::path> python;  // none: the runtime has no interpreter
  std::filesystem::path runtime_dir;
};
// The runtime's interpreter (venv/bin/python before python/bin/python3).
Result<RuntimePython> find_runtime_python(const CommandContext& ctx);

// <program>/scripts/local_stem_separate.py.
Result<std::filesystem::path> locate_separation_script(const CommandContext& ctx);

// The folder that holds the interpreter, or its parent when that folder is
// "bin" or "Scripts"; and the site-packages under its lib/python3.*/.
std::filesystem::path runtime_python_home(const std::filesystem::path& python);
std::filesystem::path runtime_site_packages(const std::filesystem::path& python);

}  // namespace korval::stem_sep
