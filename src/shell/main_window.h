#pragma once
#include "base/result.h"
#include "shell/generated_context.h"
#include "shell/shell.h"

namespace korval::shell {

// Creates the window "main" with its web view, which starts loading the
// entry page.
Status create_main_window(Shell& shell, const GeneratedContext& context);
// The setup hook: the window title from the version.
Status setup_window_title(Shell& shell, const GeneratedContext& context);

}  // namespace korval::shell
