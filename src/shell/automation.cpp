/*
 * Gated by a build flag and a command-line switch, this lets WebDriver sessions drive the shell's
 * existing web view and gives benchmarks a source of events. enable_automation connects to the web
 * context, and each session that starts is then given the application's name and version and a
 * handler that returns the main view. The Shell travels through both signals as a raw pointer, so
 * it must outlive them. Event emission is separate and needs no session.
 */
#include "shell/automation.h"

#include <cstring>
#include <thread>

#include "shell/glib_handles.h"

namespace korval::shell {

bool automation_requested(int argc, char** argv) {
#ifdef KORVAL_AUTOMATION
  // Starts at 1 to skip the program name; only an exact match counts, so "--automation=1" does
  // not.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

namespace {

using ApplicationInfoPtr = Owned<WebKitApplicationInfo, webkit_application_info_unref>;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->web_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "korval-tonvera");
  webkit_application_info_set_version(info.get(), KORVAL_VERSION_MAJOR, KORVAL_VERSION_MINOR,
                                      KORVAL_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void enable_automation(Shell& shell) {
  webkit_web_context_set_automation_allowed(shell.web_context.get(), TRUE);
  g_signal_connect(shell.web_context.get(), "automation-started", G_CALLBACK(on_automation_started), &shell);
}

// A missing or null payload is sent as null, and a count of zero or less sends nothing but still
// succeeds.
CommandResult emit_events_for_automation(Shell& shell, const Json& args) {
  if (!args.is_object() || !args.value("event", Json()).is_string() ||
      !args.value("count", Json()).is_number())
    return CommandResult::fail("emit_events needs {event, count, payload}");
  const std::string event = args["event"].get<std::string>();
  const auto count = args["count"].get<int>();
  OJson payload = OJson::parse(args.value("payload", Json()).dump());
  // "before_answer": sent from here, so they must reach the page before the
  // answer does; else from a thread of their own, as a task sends progress.
  if (args.value("before_answer", false)) {
    // run_call flushes page events before it hands over the answer, which puts these ahead of it.
    for (int i = 0; i < count; ++i) shell.ctx.events->emit(event, payload);
    return CommandResult::ok(nullptr);
  }
  // The detached thread holds its own copies and no reference to the shell or args, since this
  // call returns while it may still be sending.
  std::thread([events = shell.ctx.events, event, count, payload = std::move(payload)] {
    for (int i = 0; i < count; ++i) events->emit(event, payload);
  }).detach();
  return CommandResult::ok(nullptr);
}

}  // namespace korval::shell
