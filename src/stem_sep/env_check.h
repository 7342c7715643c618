#pragma once
// What the runtime can do, for the separation page (StemEnv), and the CPU
// readiness check that every warm-up and run makes first.
#include <filesystem>

#include "base/json.h"
#include "base/result.h"
#include "commands/command_context.h"

namespace korval::stem_sep {

// {python, demucsOk, cuda, gpuHw, torchBackend, message, runtimeDir, managed,
//  modelOk, cudaCdnBase, driverOk}
Result<OJson> check_separation_env(const CommandContext& ctx);

// The runtime's interpreter once demucs is usable (CUDA leftovers of a
// non-CUDA torch are cleared first).
Result<std::filesystem::path> ensure_cpu_runtime(const CommandContext& ctx);

}  // namespace korval::stem_sep
