#pragma once
// The manifest file update: compare the installed files with a manifest,
// download and verify the ones that differ (and the runtime archive when the
// runtime is out of date), then hand them to the update helper.
#include <string>
#include <variant>

#include "commands/command_context.h"

namespace korval {

enum class FileUpdateOutcome { Applied, Unchanged };

struct FileUpdateResult {
  std::variant<FileUpdateOutcome, std::string> value;  // the outcome or the failure text
  bool ok() const { return std::holds_alternative<FileUpdateOutcome>(value); }
};

FileUpdateResult run_file_update(const CommandContext& ctx, const std::string& manifest_url);

}  // namespace korval
