#pragma once
// Command calls through the web process extension's socket (call_socket.h):
// the quickest way for every call, with or without typed arrays. The page
// falls back to script messages and korval-ipc:// requests when the
// extension is not there.
#include "shell/shell.h"

namespace korval::shell {

// Starts the socket and has WebKit load the extension into its web
// processes; without either, calls go the other ways.
void take_calls_by_socket(Shell& shell);

}  // namespace korval::shell
