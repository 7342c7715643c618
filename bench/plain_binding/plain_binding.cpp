// The yardstick of the bridge benchmarks: a command binding of the kind small
// web-view libraries use, built against the same WebKitGTK as the program. The
// page posts each call as JSON text to a script message handler; the answer
// goes back by evaluating a script that settles the call's promise. It shows
// a tiny page of its own and, like the program, honours --automation so the
// same benchmark script drives both through WebKitWebDriver.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/base64.h"
#include "platform/atomic_file.h"

namespace {

using nlohmann::json;

// The tiny page: window.plain.invoke(command, args) and listen(event, handler),
// and one call as soon as it runs, as a page's first command.
constexpr const char* kPage = R"PAGE(<!doctype html>
<html><head><meta charset="utf-8"><title>plain binding</title>
<style>html,body{margin:0;background:#050507;color:#ddd;font:14px sans-serif}</style>
<script>
(function () {
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let firstInvokeAt = null;
  function invoke(cmd, args) {
    if (firstInvokeAt === null) firstInvokeAt = performance.timeOrigin + performance.now();
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      window.webkit.messageHandlers.plain.postMessage(JSON.stringify({ id, cmd, args: args || {} }));
    });
  }
  function answer(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(value);
  }
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return Promise.resolve(() => listeners.get(event).delete(handler));
  }
  function deliver(event, payload) {
    for (const h of Array.from(listeners.get(event) || [])) h({ event, payload });
  }
  window.plain = { invoke, listen, __answer: answer, __deliver: deliver, __firstInvokeAt: () => firstInvokeAt };
  invoke('get_version');
})();
</script></head><body><p>plain binding</p></body></html>)PAGE";

struct Binding {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void answer(WebKitWebView* view, const json& id, bool ok, const json& value) {
  run_script(view, "window.plain.__answer(" + id.dump() + "," + (ok ? "true," : "false,") +
                       value.dump(-1, ' ', false, json::error_handler_t::replace) + ")");
}

// Written as the program writes files (temporary name, flushed to disk,
// renamed), so the figures compare the ways the bytes travel.
bool write_bytes(const std::string& path, const std::string& bytes) {
  return static_cast<bool>(korval::platform::write_file_atomically(
      path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The commands the benchmark calls, answered the plain way.
void handle(Binding& b, const json& call) {
  const json& id = call.at("id");
  const std::string cmd = call.value("cmd", "");
  const json& args = call.contains("args") ? call.at("args") : json::object();
  if (cmd == "get_version") {
    answer(b.view, id, true, "1.0.0");
  } else if (cmd == "write_file_bytes") {
    std::string bytes;
    bytes.reserve(args.at("data").size());
    for (const json& n : args.at("data")) bytes.push_back(static_cast<char>(n.get<int>()));
    const bool ok = write_bytes(args.at("filePath").get<std::string>(), bytes);
    answer(b.view, id, ok, ok ? json(nullptr) : json("write failed"));
  } else if (cmd == "write_file_base64") {
    auto bytes = korval::base64_decode(args.at("data").get<std::string>());
    const bool ok = bytes && write_bytes(args.at("filePath").get<std::string>(),
                                         std::string(bytes->begin(), bytes->end()));
    answer(b.view, id, ok, ok ? json(nullptr) : json("write failed"));
  } else if (cmd == "emit_events") {
    // Sent from a worker thread, as a task's events are.
    const int count = args.value("count", 1);
    std::string script = "window.plain.__deliver(" + json(args.value("event", "bench")).dump() + "," +
                         args.value("payload", json(nullptr)).dump() + ")";
    std::thread([view = b.view, count, script = std::move(script)] {
      for (int i = 0; i < count; ++i) {
        auto* copy = new std::pair<WebKitWebView*, std::string>(view, script);
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
              std::unique_ptr<std::pair<WebKitWebView*, std::string>> job(
                  static_cast<std::pair<WebKitWebView*, std::string>*>(data));
              run_script(job->first, job->second);
              return G_SOURCE_REMOVE;
            },
            copy);
      }
    }).detach();
    answer(b.view, id, true, nullptr);
  } else {
    answer(b.view, id, false, "unknown command " + cmd);
  }
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& b = *static_cast<Binding*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  json call = json::parse(text, nullptr, false);
  g_free(text);
  if (call.is_discarded() || !call.is_object() || !call.contains("id")) return;
  try {
    handle(b, call);
  } catch (const std::exception& e) {
    answer(b.view, call.at("id"), false, e.what());
  }
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Binding*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "plain-binding");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Binding b;
  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &b);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::plain", G_CALLBACK(on_message), &b);
  webkit_user_content_manager_register_script_message_handler(ucm, "plain");
  b.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The web view draws as the program's does. Drawing in software, the
  // program also turns off GTK's GL and WebKit's DMA-BUF renderer; a plain
  // binding has no such step, and this one keeps to what a plain one does.
  WebKitSettings* settings = webkit_web_view_get_settings(b.view);
  if (const char* soft = g_getenv("KORVAL_SOFTWARE_RENDERING"); soft != nullptr && g_strcmp0(soft, "0") != 0)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  b.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(b.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(b.window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(b.window), GTK_WIDGET(b.view));
  g_signal_connect(b.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A driver closes the window by closing the web view; the binding then
  // ends, as the program does, instead of staying up with its driver.
  g_signal_connect_swapped(b.view, "close", G_CALLBACK(gtk_widget_destroy), b.window);
  webkit_web_view_load_html(b.view, kPage, "about:blank");
  gtk_widget_show_all(b.window);
  gtk_main();
  return 0;
}
