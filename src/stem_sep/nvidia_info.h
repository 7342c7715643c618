#pragma once
// The NVIDIA card and driver, as nvidia-smi reports them.
#include <optional>
#include <string>
#include <utility>

#include "commands/command_context.h"

namespace korval::stem_sep {

// `nvidia-smi -L` lists at least one card.
bool nvidia_gpu_present(const CommandContext& ctx);

struct NvidiaVersions {
  std::string driver;
  std::string cuda;  // may be empty
};
std::optional<NvidiaVersions> read_nvidia_versions(const CommandContext& ctx);

// The driver runs CUDA 12.4 or later.
bool driver_supports_cuda_12_4(const std::optional<NvidiaVersions>& versions);

}  // namespace korval::stem_sep
