#pragma once
// Building the sample index from the library folder, and reading it back.
#include <string>
#include <vector>

#include "base/result.h"
#include "sample_lib/sample_index_files.h"

namespace korval::sample_lib {

struct SampleIndex {
  IndexManifest manifest;
  std::vector<SampleItem> items;
};

// Walks the allowed packs under `root` (saved first as the configured root),
// reuses unchanged records when `incremental`, and replaces both index files.
Result<IndexManifest> scan_sample_library(const std::string& root, bool incremental);
// The stored manifest and every readable item.
Result<SampleIndex> read_sample_index();

// Writes the pair so that a reader sees the old pair or the new one: each
// file through a temporary name, the items first and the manifest last, the
// old items put back when the manifest cannot be written.
Status write_sample_index_pair(const std::vector<SampleItem>& items, const IndexManifest& manifest);

}  // namespace korval::sample_lib
