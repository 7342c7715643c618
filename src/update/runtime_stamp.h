#pragma once
// Whether a file update must bring a new runtime archive.
#include <filesystem>
#include <string>
#include <variant>

#include "update/manifest.h"

namespace korval {

struct RuntimeUpToDate {};
struct FetchRuntime {
  std::string url;
  std::string sha256;
};
struct RuntimeError {
  std::string text;
};
using RuntimeDecision = std::variant<RuntimeUpToDate, FetchRuntime, RuntimeError>;

// Compares the manifest's runtime version with the stamp of the installed
// runtime. A runtime that has its interpreter but no stamp yet, while the
// manifest brings no archive, is stamped here and counts as up to date.
RuntimeDecision check_runtime_stamp(const std::filesystem::path& install_dir, const Manifest& manifest);

}  // namespace korval
