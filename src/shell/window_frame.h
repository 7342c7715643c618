#pragma once
#include "shell/shell.h"

namespace korval::shell {

// An undecorated window gets no resize borders from the window manager:
// thin input strips at each edge and corner resize it.
GtkWidget* wrap_with_resize_borders(Shell& shell, GtkWidget* content);
// Remembers the last primary press on the web view, from which the page's
// title bar starts a window move.
void track_presses_for_moving(Shell& shell);
// Sends "korval://resize" with the inner size and the maximized state.
void watch_window_state(Shell& shell);

}  // namespace korval::shell
