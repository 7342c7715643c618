#pragma once
// Drawing in software, for a display without a GPU (a virtual display such
// as Xvfb, a remote desktop, a virtual machine), asked for with
// KORVAL_SOFTWARE_RENDERING=1 ("0" or unset: the GPU is used).

namespace korval::shell {

bool software_drawing_requested();

// Drawing in software, GL serves nothing in the window: neither GTK's GL
// visuals nor WebKit's DMA-BUF renderer. Set up at start anyway, on such a
// display on Mesa's software driver, they cost the page's first command
// about 50 ms (GTK probing its GLX visuals in gtk_init) and 85 ms (the
// renderer, in the program and in the web process); WebKit still loads
// the driver through EGL, once, when the page starts to load. Says so to
// both in the form they read from the environment, leaving a value the
// user has set. Changes the environment: call before any thread starts and
// before GTK starts.
void turn_off_gl_when_drawing_in_software();

}  // namespace korval::shell
