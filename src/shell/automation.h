#pragma once
#include "shell/shell.h"

namespace korval::shell {

// Whether this build and this start allow WebKitWebDriver to drive the web view.
bool automation_requested(int argc, char** argv);
// Answers WebDriver's sessions with the main web view.
void enable_automation(Shell& shell);

}  // namespace korval::shell
