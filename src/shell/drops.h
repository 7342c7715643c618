#pragma once
#include "shell/shell.h"

namespace korval::shell {

// Files dragged onto the window reach the page as "korval://drag-enter",
// "korval://drag-over", "korval://drag-drop" and "korval://drag-leave" with
// {paths, position: {x, y}} in physical pixels, instead of the web view's
// own drop handling.
void handle_file_drops(Shell& shell);

}  // namespace korval::shell
