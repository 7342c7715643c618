#pragma once
// The progress record of update downloads, sent as "update-download-progress".
#include <cstdint>

#include "commands/command_context.h"

namespace korval::update {

inline constexpr const char* kUpdateProgressEvent = "update-download-progress";

// {downloaded, total, percent}; percent is downloaded / total x 100, at most
// 100, and 0 while the total is unknown (0).
OJson update_progress_json(std::uint64_t downloaded, std::uint64_t total);
// Best effort: the download goes on whatever happens to the event.
void emit_update_progress(const CommandContext& ctx, std::uint64_t downloaded, std::uint64_t total);

}  // namespace korval::update
