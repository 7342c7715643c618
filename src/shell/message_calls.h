#pragma once
// Command calls as script messages answered in place: the quick way for the
// page's calls without bytes, without the request round that a korval-ipc://
// fetch takes.
#include "shell/shell.h"

namespace korval::shell {

// The handler's name in window.webkit.messageHandlers.
inline constexpr const char* kCallMessageHandler = "korval";

// Registers the handler on the main web view's content manager.
void take_calls_by_message(Shell& shell, WebKitUserContentManager* manager);

}  // namespace korval::shell
