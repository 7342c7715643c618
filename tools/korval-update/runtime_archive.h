#pragma once
// Unpacking the runtime archive into a folder of its own.
#include <filesystem>

#include "base/result.h"

namespace korval::update::helper {

// Creates `fresh` and unpacks every entry into it. Entries with absolute
// names, ".." segments, links or device files are refused, so nothing is
// written outside the folder. The failure is the reason.
Status unpack_runtime_archive(const std::filesystem::path& zip_path, const std::filesystem::path& fresh);

}  // namespace korval::update::helper
