#pragma once
// The studio server's account, pack and pack upload commands.
#include <functional>

#include "http_client/http_client.h"
#include "commands/dispatcher.h"

namespace korval::api {

// The HTTP clients the commands use. The program uses its own (the shared
// client built on first use, and the preview upload's 60 s client); tests
// put in clients with short time-outs.
struct ApiClients {
  std::function<const http::HttpClient&()> shared;
  http::ClientOptions preview;

  static ApiClients program_clients();
};

void bind_api_commands(CommandBindings& b);
void bind_api_commands(CommandBindings& b, ApiClients clients);

}  // namespace korval::api
