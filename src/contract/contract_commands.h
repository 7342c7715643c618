#pragma once
// Binds the contract commands.
#include "commands/dispatcher.h"

namespace korval::contract {

void bind_contract_commands(CommandBindings& b);

}  // namespace korval::contract
