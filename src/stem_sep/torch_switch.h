#pragma once
// Switching the runtime's torch between the CPU and the CUDA build: the two
// packages come from the package site and are installed with the runtime's
// own pip.
#include <string>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::stem_sep {

struct TorchPackages {
  std::string torch;
  std::string torchaudio;
};
// The packages of a backend, "cpu" or "cuda".
TorchPackages torch_packages(const std::string& backend);

// "已切换为 CUDA，可用 GPU 分离" or "已切换为 CPU".
Result<std::string> switch_torch_backend(const CommandContext& ctx, const std::string& backend);

}  // namespace korval::stem_sep
