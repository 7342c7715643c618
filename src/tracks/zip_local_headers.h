#pragma once
// Where each entry's local header lies, read from the archive's end records
// and central directory. libzip trusts these offsets when it opens an entry
// and never looks at the header's signature, so a damaged local header would
// go unnoticed; this walk lets every entry be checked first.
#include <cstdint>
#include <string>
#include <vector>

namespace korval {

// Reads from an open archive file of `file_size` bytes; never reads outside
// it and allocates at most the central directory's size. `expected_entries`
// is the entry count libzip found, used to pick the end record that libzip
// used. Returns an error text in the archive reader's forms, or empty.
std::string read_local_header_offsets(int fd, std::uint64_t file_size, std::uint64_t expected_entries,
                                      std::vector<std::uint64_t>& offsets);

// Empty when a local file header starts at `offset`, else the error text.
std::string check_local_header(int fd, std::uint64_t file_size, std::uint64_t offset);

}  // namespace korval
