#pragma once
// Whether a file update must bring a new runtime archive.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "update/manifest.h"

namespace korval::update {

// The runtime archive a file update must fetch.
struct FetchRuntime {
  std::string url;
  std::string sha256;
};

// Compares the manifest's runtime version with the stamp of the installed
// runtime: none when the runtime is up to date, else the archive to fetch;
// a failure when the runtime is out of date and the manifest names no
// archive. A runtime that has its interpreter but no stamp yet, while the
// manifest brings no archive, is stamped here and counts as up to date.
Result<std::optional<FetchRuntime>> check_runtime_stamp(const std::filesystem::path& install_dir,
                                                        const Manifest& manifest);

}  // namespace korval::update
