#pragma once
// Keeping what an installed runtime holds beyond its archive.
#include <filesystem>

#include "base/result.h"

namespace korval::update::helper {

// Adds to the freshly unpacked runtime `fresh` every entry of the installed
// runtime `old_dir` that the archive did not bring, so that the swap leaves
// the runtime as if the archive had been unpacked over it (downloaded model
// weights and installed packages stay). Files are hard-linked where the two
// folders share a file system, else copied; entries the archive holds win.
// A missing `old_dir` is nothing to carry. The failure is the reason.
Status carry_over_old_runtime(const std::filesystem::path& old_dir, const std::filesystem::path& fresh);

}  // namespace korval::update::helper
