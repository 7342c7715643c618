#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace korval::shell {

void run_on_main(std::function<void()> fn) {
  using Job = std::function<void()>;
  // The main loop owns the job until it has run (or the loop drops it).
  auto job = std::make_unique<Job>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      job.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
}

}  // namespace korval::shell
