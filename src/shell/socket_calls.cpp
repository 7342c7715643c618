#include "shell/socket_calls.h"

#include <filesystem>

#include "platform/folders.h"
#include "shell/bridge_calls.h"
#include "shell/call_key.h"
#include "shell/events.h"
#include "shell/ipc_frame.h"

namespace korval::shell {
namespace {

void on_socket_call(Shell& shell, SocketCall call) {
  // The answer leaves beside WebKit's own messages, so it waits for events
  // sent before it as scripts to reach the page.
  auto answer = [&shell, peer = call.peer, id = call.id](CommandResult r) {
    after_page_events(shell.ctx.events.get(),
                      [peer, id, text = answer_text(r)]() mutable { peer->answer(id, std::move(text)); });
  };
  // The extension names the page it calls from; only the main web view's
  // page, and there only the bridge script, which holds the run's key, may call.
  if (shell.web_view == nullptr || call.page_id != webkit_web_view_get_page_id(shell.web_view) ||
      !call_key_matches(call.key.c_str(), shell.call_key)) {
    answer(CommandResult::fail(kRefusedCallText));
    return;
  }
  // The page's own web process: its events go the same way.
  route_page_events(shell.ctx.events.get(), call.peer);
  auto payload = decode_ipc_body("application/json", call.json);
  if (!payload) {
    answer(CommandResult::fail(payload.error()));
    return;
  }
  payload->blobs = std::move(call.arrays);
  run_call(shell, call.command, std::move(*payload), answer);
}

// The extension (web_extension/) sits in a folder of its own beside the
// program; WebKit loads every module in that folder.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const auto folder = platform::program_dir() / "web-extensions";
  if (!shell.call_socket || !std::filesystem::is_directory(folder)) return;
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context,
      g_variant_new("(ss)", shell.call_socket->socket_path().c_str(), shell.call_socket->token().c_str()));
}

}  // namespace

void take_calls_by_socket(Shell& shell) {
  auto socket = CallSocket::start([&shell](SocketCall call) { on_socket_call(shell, std::move(call)); });
  if (!socket) {
    g_warning("command calls go the slower ways: %s", socket.error().c_str());
    return;
  }
  shell.call_socket = std::move(*socket);
  g_signal_connect(shell.web_context.get(), "initialize-web-extensions",
                   G_CALLBACK(on_initialize_web_extensions), &shell);
}

}  // namespace korval::shell
