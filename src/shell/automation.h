#pragma once
#include "shell/shell.h"

namespace korval::shell {

// Whether this build and this start allow WebKitWebDriver to drive the web view.
bool automation_requested(int argc, char** argv);
// Answers WebDriver's sessions with the main web view.
void enable_automation(Shell& shell);

// The benchmarks' event source, known only to a program started for
// automation: {event, count, payload} sends the event count times from a
// thread of its own, as a task sends its progress.
inline constexpr std::string_view kEmitEventsOperation = "plugin:automation|emit_events";
CommandResult emit_events_for_automation(Shell& shell, const Json& args);

}  // namespace korval::shell
