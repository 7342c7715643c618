#pragma once
// Binds the contract commands.
#include "commands/dispatcher.h"

namespace korval {

void bind_contract_commands(CommandBindings& b);

}  // namespace korval
