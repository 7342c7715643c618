#pragma once
// What the runtime's installed torch is, read from its version file.
#include <filesystem>
#include <string>

namespace korval::stem_sep {

// "cuda", "cpu" or "none" (no readable torch/version.py).
std::string torch_build_tag(const std::filesystem::path& python);
// A CUDA build whose CUDA library is actually on disk.
bool torch_has_cuda_library(const std::filesystem::path& python);
// Deletes what a CUDA build leaves behind (CUDA libraries in torch/lib, the
// nvidia packages); failures are ignored.
void remove_cuda_libraries(const std::filesystem::path& python);

}  // namespace korval::stem_sep
