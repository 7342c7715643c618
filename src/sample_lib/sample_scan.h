#pragma once
// Building the sample index from the library folder, and reading it back.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sample_lib/sample_index_files.h"

namespace korval::sample_lib {

struct SampleIndex {
  IndexManifest manifest;
  std::vector<SampleItem> items;
};

// A root as the user or the page gives it: surrounding whitespace removed, a
// leading "~" standing for the home folder (the page shows the default root
// as "~/音色库" where it cannot ask this side).
std::string resolve_library_root(std::string_view given);
// The resolved root when it names a folder, else why not: "音色库路径不能为空"
// or "目录不存在：<root>", the root quoted as error texts quote an argument.
Result<std::string> existing_library_root(std::string_view given);

// Walks the allowed packs under `root` (saved first as the configured root),
// reuses unchanged records when `incremental`, and replaces both index files.
// The files are analysed on as many threads as the machine has cores; the
// result never depends on their number.
Result<IndexManifest> scan_sample_library(const std::string& root, bool incremental);
// The same with `workers` threads beside the walking one (none: all on it).
Result<IndexManifest> scan_sample_library(const std::string& root, bool incremental, std::size_t workers);
// The stored manifest and every readable item.
Result<SampleIndex> read_sample_index();

// Writes the pair so that a reader sees the old pair or the new one: each
// file through a temporary name, the items first and the manifest last, the
// old items put back when the manifest cannot be written.
Status write_sample_index_pair(const std::vector<SampleItem>& items, const IndexManifest& manifest);
// The same with the items already written as lines (each with its line end).
Status write_sample_index_text(const std::string& item_lines, const IndexManifest& manifest);
// The reply of "load_sample_index" as JSON text, or the load's failure text.
Result<std::string> load_sample_index_reply();

}  // namespace korval::sample_lib
