#pragma once
// The sample-library root the page shows and changes, and whether an index
// of it exists.
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "sample_lib/sample_index_files.h"

namespace korval::sample_lib {

struct SampleLibrarySettings {
  std::string root;
  bool indexed = false;
  std::optional<IndexManifest> manifest;
};

// ~/音色库, reported while no root is configured; never written.
std::string default_sample_library_root();
SampleLibrarySettings build_sample_library_settings();
OJson sample_library_settings_json(const SampleLibrarySettings& s);

void bind_sample_lib_commands(CommandBindings& b);

}  // namespace korval::sample_lib
