#pragma once
// The genre model's commands: the corpus commands and the model's training
// and generation.
#include "commands/dispatcher.h"

namespace korval::midi_lm {

void bind_midi_lm_commands(CommandBindings& b);

}  // namespace korval::midi_lm
