#pragma once
// One command call of the page, whichever way it reached the shell (a
// script message or a korval-ipc:// request): shell operations are answered
// here, everything else by the dispatcher.
#include <functional>
#include <string>

#include "shell/shell.h"

namespace korval::shell {

// Called once, on the main thread, with the call's answer.
using CallAnswer = std::function<void(CommandResult)>;

void run_call(Shell& shell, const std::string& command, Payload payload, CallAnswer answer);

// An answer as one text, "1" or "0" (value or error) followed by the JSON of
// the value or of the error text, for the ways that carry a single string.
std::string answer_text(CommandResult& r);

// What a call from anywhere but the page's own top frame is answered.
inline constexpr const char* kRefusedCallText = "调用来源不被允许";

}  // namespace korval::shell
