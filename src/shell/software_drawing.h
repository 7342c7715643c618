#pragma once
// Drawing in software, for a display without a GPU (a virtual display such
// as Xvfb, a remote desktop, a virtual machine), asked for with
// KORVAL_SOFTWARE_RENDERING=1 ("0" or unset: the GPU is used).

namespace korval::shell {

bool software_drawing_requested();

// Drawing in software, nothing in the program draws with GL: neither GTK
// (its GL visuals) nor WebKit's compositor (its DMA-BUF renderer, which sets
// up EGL in the program and in each web process). Each would otherwise load
// and set up the GL driver at start (on such a display Mesa's software
// driver and LLVM), about a tenth of a second before the page's first
// command. Says so to both in the form they read from the environment,
// leaving a value the user has set. Changes the environment: call before
// any thread starts and before GTK starts.
void keep_gl_unloaded_when_drawing_in_software();

}  // namespace korval::shell
