#pragma once
// Where the managed Python runtime of stem separation lives: the folder
// "stem-runtime" of the install folder, or the one inside its "resources".
#include <filesystem>

namespace korval::update {

// The runtime's own interpreter inside a runtime folder, preferring the
// virtual environment; empty when neither exists.
std::filesystem::path runtime_python_in(const std::filesystem::path& runtime_dir);
// A stamp "RUNTIME_VERSION" or an interpreter is present; never fails.
bool runtime_is_installed(const std::filesystem::path& runtime_dir);
std::filesystem::path locate_runtime_dir(const std::filesystem::path& install_dir);

}  // namespace korval::update
