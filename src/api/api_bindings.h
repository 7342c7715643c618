#pragma once
// The api component's binding functions, one per command group.
#include <memory>

#include "api/api_commands.h"
#include "studio_server/server.h"

namespace korval::api {

using SharedClients = std::shared_ptr<const ApiClients>;

// The studio server as one command reaches it: the origin of the settings,
// through the commands' shared client.
inline studio_server::Server studio_server_of(const CommandContext& ctx, const ApiClients& clients) {
  return studio_server::Server(ctx, clients.shared);
}

void bind_account_commands(CommandBindings& b, SharedClients clients);
void bind_pack_commands(CommandBindings& b, SharedClients clients);
void bind_upload_commands(CommandBindings& b, SharedClients clients);

}  // namespace korval::api
