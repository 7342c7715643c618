#pragma once
// Where each entry's local header lies, read from the archive's end records
// and central directory, and how many entries libzip would read. libzip
// trusts these offsets when it opens an entry and never looks at the
// header's signature, so a damaged local header would go unnoticed; this
// walk lets every entry be checked first.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "tracks/zip_read_cache.h"

namespace korval::tracks {

// Reads from an open archive; never reads outside it and holds the offsets,
// not the directory. `expected_entries` is the entry count libzip found,
// used to pick the end record that libzip used. Failures are in the archive
// reader's forms.
Result<std::vector<std::uint64_t>> read_local_header_offsets(ZipReadCache& file,
                                                             std::uint64_t expected_entries);

// Counts, before libzip is given the archive, the central records libzip
// would read: for every end record in the searched tail, the records that
// follow one another where it points, whatever count it states (libzip reads
// the directory of each one it finds). The list limit's refusal at the first
// record past the limit; nothing when the tail holds no end record.
Status count_directory_entries(ZipReadCache& file);

// Whether a local file header starts at `offset`; else the error text.
Status check_local_header(ZipReadCache& file, std::uint64_t offset);

}  // namespace korval::tracks
