#include "shell/software_drawing.h"

#include <glib.h>

namespace korval::shell {

bool software_drawing_requested() {
  const char* soft = g_getenv("KORVAL_SOFTWARE_RENDERING");
  return soft != nullptr && g_strcmp0(soft, "0") != 0;
}

void turn_off_gl_when_drawing_in_software() {
  if (!software_drawing_requested()) return;
  // GTK reads GDK_GL in gtk_init; WebKit reads its variable when it makes
  // the first web view, and its web processes inherit it.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace korval::shell
