#pragma once
// Where each entry's local header lies, read from the archive's end records
// and central directory. libzip trusts these offsets when it opens an entry
// and never looks at the header's signature, so a damaged local header would
// go unnoticed; this walk lets every entry be checked first.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/file_reader.h"
#include "tracks/zip_read_cache.h"

namespace korval::tracks {

// Reads from an open archive file; never reads outside it and allocates at
// most the central directory's size. `expected_entries` is the entry count
// libzip found, used to pick the end record that libzip used. Failures are
// in the archive reader's forms.
Result<std::vector<std::uint64_t>> read_local_header_offsets(const platform::FileReader& file,
                                                             std::uint64_t expected_entries);

// The entry count of the last end record that describes a sound directory,
// read before libzip is given the archive (which reads the whole directory
// at once); none when no end record does.
std::optional<std::uint64_t> claimed_entry_count(const platform::FileReader& file);

// Whether a local file header starts at `offset`; else the error text.
Status check_local_header(ZipReadCache& file, std::uint64_t offset);

}  // namespace korval::tracks
