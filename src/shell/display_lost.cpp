// Kept apart from the rest of the shell: Xlib's header defines macros
// (Status, None, Bool) that clash with the program's names.
#include "shell/display_lost.h"
// Before Xlib's header, whose Status macro would break its Result types.
#include "platform/work_entries.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/child_groups.h"

namespace korval::shell {
namespace {

XIOErrorHandler gtk_display_lost = nullptr;

int on_display_lost(Display* display) {
  platform::end_child_groups();
  platform::remove_held_work_entries();
  return gtk_display_lost != nullptr ? gtk_display_lost(display) : 0;
}

}  // namespace

void end_children_when_the_display_goes() {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  gtk_display_lost = XSetIOErrorHandler(on_display_lost);
}

}  // namespace korval::shell
