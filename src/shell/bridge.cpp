// korval-ipc://localhost/<command>: the page's command calls. Accepted only
// from the top frame of the page's own origin.
#include <libsoup/soup.h>

#include "commands/dispatcher.h"
#include "shell/ipc_frame.h"
#include "shell/page_files.h"
#include "shell/schemes.h"
#include "shell/shell_operations.h"

namespace korval {
namespace {

constexpr const char* kPageOrigin = "korval://localhost";

void answer(WebKitURISchemeRequest* request, const CommandResult& r) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Access-Control-Allow-Origin", kPageOrigin},
                                                              {"Cache-Control", "no-store"}};
  if (r.is_ok()) {
    // Command answers come written by the dispatcher; the shell's own operations are small.
    finish_request(request, 200, "OK", "application/json",
                   r.value_text().empty() ? r.value().dump() : r.value_text(), headers);
  } else {
    finish_request(request, 400, "Bad Request", "application/json",
                   OJson(r.error()).dump(-1, ' ', false, OJson::error_handler_t::replace), headers);
  }
}

struct PendingCall {
  Shell* shell;
  WebKitURISchemeRequest* request;
  GInputStream* body;
  std::string command;
  std::string content_type;
  std::string data;
};

void dispatch(PendingCall* call) {
  Shell& shell = *call->shell;
  WebKitURISchemeRequest* request = call->request;
  std::string error;
  auto payload = decode_ipc_body(call->content_type, call->data, error);
  call->data.clear();
  if (!payload) {
    answer(request, CommandResult::fail(error));
    return;
  }
  if (is_shell_operation(call->command)) {
    answer(request, run_shell_operation(shell, call->command, payload->json));
    return;
  }
  g_object_ref(request);
  bool known =
      shell.dispatcher->invoke(call->command, std::move(*payload), [request](const CommandResult& r) {
        // Tasks answer from their own threads; WebKit is only touched on the main thread.
        run_on_main([request, r] {
          answer(request, r);
          g_object_unref(request);
        });
      });
  if (!known) {
    g_object_unref(request);
    answer(request, CommandResult::fail(command_not_found_text(call->command)));
  }
}

void finish_call(PendingCall* call) {
  dispatch(call);
  if (call->body != nullptr) g_object_unref(call->body);
  g_object_unref(call->request);
  delete call;
}

void read_more(PendingCall* call);

void on_chunk(GObject* source, GAsyncResult* res, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* err = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &err);
  if (bytes == nullptr) {
    answer(call->request, CommandResult::fail(err != nullptr ? err->message : "read failed"));
    if (err != nullptr) g_error_free(err);
    g_object_unref(call->body);
    g_object_unref(call->request);
    delete call;
    return;
  }
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  if (n == 0) {
    g_bytes_unref(bytes);
    finish_call(call);
    return;
  }
  call->data.append(p, n);
  g_bytes_unref(bytes);
  read_more(call);
}

void read_more(PendingCall* call) {
  g_input_stream_read_bytes_async(call->body, 1 << 20, G_PRIORITY_DEFAULT, nullptr, on_chunk, call);
}

}  // namespace

void handle_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Only the program's own page, in the main web view, may call commands;
  // a sandboxed frame has an opaque origin and is refused here.
  if (origin == nullptr || g_strcmp0(origin, kPageOrigin) != 0 ||
      webkit_uri_scheme_request_get_web_view(request) != shell->web_view) {
    finish_request(request, 403, "Forbidden", "application/json", OJson("调用来源不被允许").dump());
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (g_strcmp0(method, "OPTIONS") == 0) {
    finish_request(request, 204, "No Content", "text/plain", "",
                   {{"Access-Control-Allow-Origin", kPageOrigin},
                    {"Access-Control-Allow-Methods", "POST"},
                    {"Access-Control-Allow-Headers", "Content-Type"}});
    return;
  }
  auto* call = new PendingCall{shell, request, nullptr, {}, {}, {}};
  g_object_ref(request);
  std::string raw = request_raw_path(request);
  if (!raw.empty() && raw.front() == '/') raw.erase(0, 1);
  call->command = percent_decode(raw);
  if (headers != nullptr) {
    if (const char* ct = soup_message_headers_get_one(headers, "Content-Type")) call->content_type = ct;
  }
  call->body = webkit_uri_scheme_request_get_http_body(request);
  if (call->body == nullptr) {
    finish_call(call);
    return;
  }
  read_more(call);
}

}  // namespace korval
