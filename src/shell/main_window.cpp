#include "shell/main_window.h"

#include <fmt/format.h>

#include "platform/folders.h"
#include "shell/automation.h"
#include "shell/bridge_calls.h"
#include "shell/call_key.h"
#include "shell/downloads.h"
#include "shell/drops.h"
#include "shell/glib_handles.h"
#include "shell/message_calls.h"
#include "shell/page_files.h"
#include "shell/schemes.h"
#include "shell/software_drawing.h"
#include "shell/socket_calls.h"
#include "shell/window_frame.h"

namespace korval::shell {

namespace {

GRef<WebKitWebContext> make_web_context() {
  // A fixed profile folder: the page's local storage survives restarts and updates.
  const auto base = platform::data_home() / "KORVAL" / "webview";
  const auto cache = platform::data_home() / "KORVAL" / "webview-cache";
  const auto data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  return GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
}

using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;

GRef<WebKitUserContentManager> make_content_manager(Shell& shell, std::string_view bridge_script) {
  auto ucm = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  take_calls_by_message(shell, ucm.get());
  std::string script(bridge_script);
  const UserScriptPtr us(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                nullptr));
  webkit_user_content_manager_add_script(ucm.get(), us.get());
  return ucm;
}

// The web view only ever shows the program's own page (and blob: or data:
// documents in frames); links to the web are opened by the link handlers.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  for (const char* allowed : {"korval:", "about:", "blob:", "data:"}) {
    if (uri != nullptr && g_str_has_prefix(uri, allowed)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The entry document goes with the load itself: asked for through korval://
// instead, the web process would wait on a round trip through this process
// (about 10 ms at start) on the way to the page's first command.
// Later loads of the entry (a reload) go through korval:// as every other
// file does.
void load_entry_page(Shell& shell, const WindowDefinition& def) {
  const auto html = entry_document(embedded_files(), shell.ctx.settings.server_url);
  if (!html) {
    webkit_web_view_load_uri(shell.web_view, def.entry_url.c_str());
    return;
  }
  const GBytesPtr bytes(g_bytes_new(html->data(), html->size()));
  webkit_web_view_load_bytes(shell.web_view, bytes.get(), "text/html", "UTF-8", def.entry_url.c_str());
}

// The page's process ended under it (a crash, or over the memory it may
// use): the window would stay blank with nothing to press. Why is written
// where the program's output goes, and the page is loaded again; the work
// the page kept in its storage comes back with it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than allowed"
                                                                         : "it was ended";
  g_warning("the page's process ended (%s); loading the page again", why);
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
}

gboolean on_web_view_close(WebKitWebView*, gpointer data) {
  gtk_window_close(GTK_WINDOW(static_cast<Shell*>(data)->window));
  return TRUE;
}

}  // namespace

Status create_main_window(Shell& shell, const GeneratedContext& context) {
  const WindowDefinition& def = context.window;
  shell.web_context = make_web_context();
  take_calls_by_socket(shell);
  register_schemes(shell);
  save_downloads_with_dialog(shell);
  if (shell.automation) enable_automation(shell);

  shell.call_key = new_call_key();
  // The lyric export's pieces, posted by the page to the recording's local
  // address: their bytes come from the web view's network process straight
  // to this process instead of through the page, and go to the recording as
  // they arrive. Each is the call lyric_export_write would be, which decides
  // whether the file is a recording of this run that may be written.
  LocalFileServerOptions served_files;
  served_files.on_post = shell.recording_pieces;
  if (auto served = LocalFileServer::start(std::move(served_files))) {
    shell.local_files = std::move(*served);
  } else {
    g_warning("%s", served.error().c_str());
  }
  const auto ucm = make_content_manager(
      shell, bridge_script_with_local_files(bridge_script_with_key(context.bridge_script, shell.call_key),
                                            shell.local_files ? shell.local_files->base_url() : ""));
  shell.web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context.get(), "user-content-manager",
                   ucm.get(), "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  if (shell.web_view == nullptr) return Err("the web view could not be created");

  WebKitSettings* settings = webkit_web_view_get_settings(shell.web_view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // On a virtual display without a GPU (Xvfb in tests and CI) GL emulation
  // costs several cores; there the web view draws in software.
  if (software_drawing_requested())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_media(settings, TRUE);
  GdkRGBA bg;
  gdk_rgba_parse(&bg, def.background);
  webkit_web_view_set_background_color(shell.web_view, &bg);
  g_signal_connect(shell.web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The page starts loading before the window around it is built: the web
  // process is started by the load, and its start is most of the time to
  // the page's first command.
  load_entry_page(shell, def);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(shell.window, def.label.c_str());
  gtk_window_set_title(GTK_WINDOW(shell.window), def.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(shell.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(shell.window), def.width, def.height);
  GdkGeometry hints{};
  hints.min_width = def.min_width;
  hints.min_height = def.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(shell.window), GTK_WIN_POS_CENTER);
  const auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  std::string rule = fmt::format("window {{ background-color: {}; }}", def.background);
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(shell.window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  gtk_container_add(GTK_CONTAINER(shell.window), wrap_with_resize_borders(shell, GTK_WIDGET(shell.web_view)));
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(shell.web_view, "close", G_CALLBACK(on_web_view_close), &shell);
  g_signal_connect(shell.web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  track_presses_for_moving(shell);
  watch_window_state(shell);
  handle_file_drops(shell);

  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.web_view));
  return {};
}

Status setup_window_title(Shell& shell, const GeneratedContext& context) {
  if (shell.window == nullptr || g_strcmp0(gtk_widget_get_name(shell.window), "main") != 0)
    return Err("window \"main\" not found");
  const std::string title = fmt::format("KORVAL Tonvera v{}", context.version);
  gtk_window_set_title(GTK_WINDOW(shell.window), title.c_str());
  return {};
}

}  // namespace korval::shell
