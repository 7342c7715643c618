#pragma once
// Track names from the entries of a ZIP archive.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace korval::tracks {

// Opens every entry in central-directory order (an entry that cannot be
// opened fails the whole archive, even one its name would skip), decodes its
// name (UTF-8 under flag bit 11 or from the Unicode path field, else code
// page 437) and gives the last component of each audio name outside
// "__MACOSX", in entry order.
Result<std::vector<std::string>> read_zip_names(const std::filesystem::path& archive);

}  // namespace korval::tracks
