#pragma once
// One separation of a song into stems, and the warm-up that starts the
// resident process ahead of the first run.
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/command_context.h"
#include "stem_sep/one_shot.h"
#include "stem_sep/separation_protocol.h"

namespace korval::stem_sep {

// The checks of the command, then `run_separation`. The model defaults to
// "htdemucs", the device to "auto".
Result<SeparationResult> separate_song(const CommandContext& ctx, const std::string& input,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& device);

// Weights first (downloaded once), then the resident process, once more
// after restarting it, and at last a one-shot process.
Result<SeparationResult> run_separation(const CommandContext& ctx, const SeparationJob& job,
                                        const std::filesystem::path& script);

// "分离运行时已预热，可直接开始分离" once the resident process is ready.
Result<std::string> warmup_separator(const CommandContext& ctx);

// <local application data>/korval-studio/stem-sep
std::filesystem::path separation_output_root(const CommandContext& ctx);

}  // namespace korval::stem_sep
