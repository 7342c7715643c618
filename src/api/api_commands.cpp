/*
 * Gives the command groups one common set of HTTP clients, either the program's own or one passed
 * in.
 */
#include "api/api_commands.h"

#include "api/api_bindings.h"
#include "http_client/shared_client.h"

namespace korval::api {

ApiClients ApiClients::program_clients() {
  // A lambda, so that binding the commands does not itself call shared_http_client().
  return {[]() -> const http::HttpClient& { return http::shared_http_client(); },
          http::preview_upload_client_options()};
}

void bind_api_commands(CommandBindings& b) { bind_api_commands(b, ApiClients::program_clients()); }

void bind_api_commands(CommandBindings& b, ApiClients clients) {
  // The pack and upload handlers capture this pointer, which keeps the clients alive after this
  // function returns.
  auto shared = std::make_shared<const ApiClients>(std::move(clients));
  bind_account_commands(b, shared);
  bind_pack_commands(b, shared);
  bind_upload_commands(b, shared);
}

}  // namespace korval::api
