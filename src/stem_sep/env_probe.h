#pragma once
// Whether the runtime's Python can load numpy, torch and demucs: asked of
// the interpreter itself, and remembered for a short while because the page,
// the warm-up and the run all ask within seconds of each other.
#include <filesystem>
#include <string>

#include "commands/command_context.h"

namespace korval::stem_sep {

struct EnvProbeResult {
  std::string backend = "none";
  std::string err;
  bool demucs = false;
  bool cuda = false;
};

// Never fails; problems are reported in `err`.
EnvProbeResult probe_runtime_env(const CommandContext& ctx, const std::filesystem::path& python);
void clear_env_cache();

}  // namespace korval::stem_sep
