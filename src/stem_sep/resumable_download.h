#pragma once
// A download in one stream into "<name>.part", continued from what an
// earlier attempt left there, and renamed into place when the count is whole.
#include <optional>

#include "base/result.h"
#include "commands/command_context.h"
#include "stem_sep/ranged_download.h"

namespace korval::stem_sep {

// The attempt's failure, if any (none: the file is at `file.dest`).
std::optional<AttemptFailure> download_resumable(const CommandContext& ctx, const RangedFile& file,
                                                 const ProgressSpan& span);

}  // namespace korval::stem_sep
