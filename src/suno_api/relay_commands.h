#pragma once
#include "commands/dispatcher.h"

namespace korval::suno_api {

// suno_http_request.
void bind_relay_commands(CommandBindings& b);

}  // namespace korval::suno_api
