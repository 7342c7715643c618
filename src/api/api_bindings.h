#pragma once
// The api component's binding functions, one per command group.
#include <memory>

#include "api/api_commands.h"

namespace korval {

using SharedClients = std::shared_ptr<const ApiClients>;

void bind_account_commands(CommandBindings& b, SharedClients clients);
void bind_pack_commands(CommandBindings& b, SharedClients clients);
void bind_upload_commands(CommandBindings& b, SharedClients clients);

}  // namespace korval
