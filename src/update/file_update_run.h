#pragma once
// The manifest file update: compare the installed files with a manifest,
// download and verify the ones that differ (and the runtime archive when the
// runtime is out of date), then hand them to the update helper.
#include <string>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::update {

enum class FileUpdateOutcome { Applied, Unchanged };

Result<FileUpdateOutcome> run_file_update(const CommandContext& ctx, const std::string& manifest_url);

}  // namespace korval::update
