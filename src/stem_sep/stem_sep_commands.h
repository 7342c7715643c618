#pragma once
// The stem separation commands: environment check, CPU readiness, torch
// switch, warm-up and separation runs.
#include "commands/dispatcher.h"

namespace korval::stem_sep {

void bind_stem_sep_commands(CommandBindings& b);

}  // namespace korval::stem_sep
