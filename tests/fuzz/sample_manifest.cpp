// The sample index's manifest.json: any text is read or refused; a
// manifest read is written in both forms and reads back the same.
#include "fuzz_support.h"
#include "sample_lib/sample_index_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sl = korval::sample_lib;
  using korval::fuzz::require;
  auto manifest = sl::parse_index_manifest(korval::fuzz::text_of(data, size));
  if (!manifest) return 0;
  auto stored = sl::parse_index_manifest(sl::index_manifest_file_text(*manifest));
  require(stored.has_value() && *stored == *manifest, "the stored form reads back");
  auto compact = sl::parse_index_manifest(sl::write_index_manifest(*manifest));
  require(compact.has_value() && *compact == *manifest, "the compact form reads back");
  return 0;
}
