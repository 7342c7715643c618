#pragma once
// The event "stem-sep-progress" {message, percent, device} that separation,
// downloads and the torch switch report through.
#include <optional>
#include <string>

#include "base/json.h"
#include "commands/command_context.h"

namespace korval::stem_sep {

inline constexpr const char* kProgressEvent = "stem-sep-progress";

void emit_stem_progress(const CommandContext& ctx, const std::string& message, double percent,
                        const std::optional<std::string>& device = std::nullopt);
// A "status" reply of the separation script becomes a progress event;
// any other reply is left alone.
void forward_status_line(const CommandContext& ctx, const Json& reply);

}  // namespace korval::stem_sep
