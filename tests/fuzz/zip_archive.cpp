// ZIP archives: the central directory and the local headers. Any file is
// read or refused with the archive reader's text, through the track list's
// whole path (libzip, then the program's own walk of the end records and
// central directory, and the check of every local header), and through the
// walk alone for archives libzip would refuse first.
#include "fuzz_support.h"
#include "platform/file_reader.h"
#include "tracks/zip_local_headers.h"
#include "tracks/zip_read_cache.h"
#include "tracks/zip_track_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korval::fuzz::require;
  const auto [selector, bytes] = korval::fuzz::split_first(data, size);
  const korval::fuzz::MemoryFile file(bytes);
  auto names = korval::tracks::read_zip_names(file.path());
  if (!names) require(!names.error().empty(), "a refusal has a text");

  korval::platform::FileReader reader;
  require(reader.open(file.path()).has_value(), "the memory file opens");
  korval::tracks::ZipReadCache reads(reader);
  (void)korval::tracks::count_directory_entries(reads);
  auto offsets = korval::tracks::read_local_header_offsets(reads, selector);
  if (!offsets) return 0;
  require(offsets->size() == selector, "one offset for each entry");
  for (std::uint64_t offset : *offsets) (void)korval::tracks::check_local_header(reads, offset);
  return 0;
}
