#pragma once
// Files that replace other files: written to a temporary name in the same
// folder, flushed, then renamed over the old one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace korval::platform {

// Failure texts are "{} (os error {})". Only a regular file or a new name
// is replaced (a link is followed to its regular target); temporary files an
// earlier run left beside the target when it ended mid-write are removed
// first.
Status write_file_atomically(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);
inline Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  return write_file_atomically(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Writes a new file at `path` whole or not at all: the bytes go to a
// temporary name beside it and are linked in under `path` only when nothing
// has that name yet; an existing entry (a link included) fails with EEXIST
// and is left as it was.
Status write_new_file_atomically(const std::filesystem::path& path, const std::uint8_t* data,
                                 std::size_t size);

}  // namespace korval::platform
