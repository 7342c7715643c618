#pragma once
// The GTK main thread, where WebKit objects are touched.
#include <functional>

namespace korval::shell {

// Runs fn on the GTK main thread (at once when already there).
void run_on_main(std::function<void()> fn);

}  // namespace korval::shell
