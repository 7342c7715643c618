#pragma once
// "ace-cover-progress": the phase of a reference upload, shown by the page.
#include <string>

#include "commands/command_context.h"

namespace korval::ace {

inline constexpr const char* kProgressEvent = "ace-cover-progress";

// {phase, percent, message}; a sink that cannot deliver is not our failure.
void emit_ace_progress(const CommandContext& ctx, const std::string& phase, int percent,
                       const std::string& message);

}  // namespace korval::ace
