#pragma once
// The running shell: the one window, its web view, and what the command
// bridge needs. Everything here is touched on the GTK main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "commands/command_context.h"
#include "commands/dispatcher.h"
#include "commands/task_runtime.h"
#include "shell/call_socket.h"
#include "shell/glib_handles.h"
#include "shell/local_file_server.h"
#include "shell/main_thread.h"

namespace korval::shell {

struct PressRecord {
  guint button = 0;
  gdouble x_root = 0, y_root = 0;
  guint32 time = 0;
  bool valid = false;
};

struct Shell {
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  GRef<WebKitWebContext> web_context;
  CommandContext ctx;
  std::unique_ptr<TaskRuntime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  PressRecord last_press;                        // the press that may start a window move
  std::string call_key;                          // sent by the bridge script with each command call
  std::unique_ptr<CallSocket> call_socket;       // calls from the web process extension
  std::unique_ptr<LocalFileServer> local_files;  // local files for the page's media elements
  StreamOpener recording_pieces;                 // lyric_export_write's pieces posted to the server
  bool automation = false;
  int exit_status = 0;
};

}  // namespace korval::shell
