#pragma once
#include "shell/generated_context.h"
#include "shell/shell.h"

namespace korval {

// Creates the window "main" with its web view, which starts loading the
// entry page. Returns an error text, or empty on success.
std::string create_main_window(Shell& shell, const GeneratedContext& context);
// The setup hook: the window title from the version.
std::string setup_window_title(Shell& shell, const GeneratedContext& context);

}  // namespace korval
