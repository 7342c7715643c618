// The program's entry: builds the compiled-in context on a thread with a
// large stack, opens the window and runs the event loop until it closes.
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "shell/app_main.h"
#include "platform/child_groups.h"
#include "platform/folders.h"
#include "platform/memory_policy.h"
#include "platform/session_bus.h"
#include "platform/work_entries.h"
#include "shell/automation.h"
#include "shell/display_lost.h"
#include "shell/events.h"
#include "shell/generated_context.h"
#include "shell/gtk_dialogs.h"
#include "shell/main_window.h"
#include "shell/script_engine_options.h"
#include "shell/shell.h"
#include "shell/software_drawing.h"

namespace korval::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(1);
}

struct ContextSlot {
  Result<GeneratedContext> context = Err("the context creation thread did not run");
};

void* context_creation_thread(void* data) {
  auto* slot = static_cast<ContextSlot*>(data);
  try {
    slot->context = generated_context();
  } catch (const std::exception& e) {
    slot->context = Err(e.what());
  }
  return nullptr;
}

GeneratedContext build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextSlot slot;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_creation_thread, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!slot.context) {
    std::fprintf(stderr, "the generated context failed during its creation: %s\n",
                 slot.context.error().c_str());
    std::fflush(stderr);
    _exit(101);
  }
  return std::move(*slot.context);
}

// Asked to end by the system (the session closing, kill, Ctrl+C in a
// terminal), the program ends as when its window is closed: the call
// socket's folder is removed and the programs it started end with it.
void end_on_termination_signals() {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
}

}  // namespace

int app_main(int argc, char** argv, CommandBindings bindings) {
  // Before any thread allocates: large answers go back to the system once sent.
  platform::set_memory_policy();
  // Writes to a child that has gone away are errors, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
  // Before any thread exists (it changes the environment) and before GTK
  // and WebKit first ask for the bus.
  platform::declare_unreachable_session_bus();
  turn_off_gl_when_drawing_in_software();
  keep_web_assembly_off_the_in_place_interpreter();

  GeneratedContext context = build_context();

  if (!gtk_init_check(&argc, &argv)) fatal("running the application failed: cannot open the display");
  end_on_termination_signals();
  end_children_when_the_display_goes();

  Shell shell;
  shell.automation = automation_requested(argc, argv);
  shell.ctx.settings.server_url = context.server_url;
  shell.ctx.settings.version = context.version;
  shell.ctx.resource_dir = platform::program_dir();
  shell.ctx.dialogs = make_gtk_dialog_backend();
  if (const StreamOpener* pieces = bindings.find_stream("lyric_export_write"))
    shell.recording_pieces = *pieces;

  if (auto made = create_main_window(shell, context); !made) fatal("Failed to setup app: " + made.error());
  // Made while the web process starts and loads the page: no call can
  // arrive before the main loop runs.
  shell.runtime = std::make_unique<TaskRuntime>();
  shell.ctx.events = make_page_event_sink(shell.web_view);
  shell.ctx.request_exit = [&shell](int status) {
    // Asked from any thread after an update has been started: the loop ends
    // on the main thread; if it cannot take the request, the process ends
    // on its own a moment later.
    run_on_main([&shell, status] {
      shell.exit_status = status;
      gtk_main_quit();
    });
    std::thread([status] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      platform::end_child_groups();
      platform::remove_held_work_entries();
      _exit(status);
    }).detach();
  };
  shell.dispatcher = std::make_unique<Dispatcher>(shell.ctx, *shell.runtime, std::move(bindings));
  if (auto titled = setup_window_title(shell, context); !titled)
    fatal("Failed to setup app: " + titled.error());

  // What a run that crashed left behind goes, off the window's thread.
  std::thread(platform::run_leftover_sweeps).detach();

  gtk_main();
  // The call socket's folder goes with the run; nothing else is torn down.
  shell.call_socket.reset();
  // The file server's thread may be inside a read of a slow file: it ends
  // with the process instead of being waited for.
  (void)shell.local_files.release();
  // Tasks still running end with the process, unanswered, and so do the
  // programs they started; then the files of their work go.
  platform::end_child_groups();
  platform::remove_held_work_entries();
  platform::run_leftover_sweeps();
  std::fflush(nullptr);
  _exit(shell.exit_status);
}

}  // namespace korval::shell
