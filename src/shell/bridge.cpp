// korval-ipc://localhost/<command>: the page's command calls. Accepted only
// from the top frame of the page's own origin.
#include <libsoup/soup.h>

#include <memory>

#include "commands/dispatcher.h"
#include "shell/bridge_calls.h"
#include "shell/call_key.h"
#include "shell/glib_handles.h"
#include "shell/ipc_frame.h"
#include "shell/page_files.h"
#include "shell/schemes.h"

namespace korval::shell {
namespace {

constexpr const char* kPageOrigin = "korval://localhost";

void answer(WebKitURISchemeRequest* request, CommandResult r) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Access-Control-Allow-Origin", kPageOrigin},
                                                              {"Cache-Control", "no-store"}};
  if (r.is_ok()) {
    // Command answers come written by the dispatcher; the shell's own operations are small.
    std::string text = r.take_value_text();
    finish_request(request, 200, "OK", "application/json", text.empty() ? r.value().dump() : std::move(text),
                   headers);
  } else {
    finish_request(request, 400, "Bad Request", "application/json",
                   OJson(r.error()).dump(-1, ' ', false, OJson::error_handler_t::replace), headers);
  }
}

// A call whose body is still being read. It travels through the read
// callbacks as their user data and is owned again by each callback.
struct PendingCall {
  Shell* shell;
  GRef<WebKitURISchemeRequest> request;
  GRef<GInputStream> body;
  std::string command;
  std::string content_type;
  std::string data;
};
using PendingCallPtr = std::unique_ptr<PendingCall>;

void dispatch(PendingCall& call) {
  Shell& shell = *call.shell;
  auto payload = decode_ipc_body(call.content_type, call.data);
  call.data.clear();
  if (!payload) {
    answer(call.request.get(), CommandResult::fail(payload.error()));
    return;
  }
  auto request = GRef<WebKitURISchemeRequest>(call.request);
  run_call(shell, call.command, std::move(*payload),
           [request](CommandResult r) { answer(request.get(), std::move(r)); });
}

void read_more(PendingCallPtr call);

void on_chunk(GObject* source, GAsyncResult* res, gpointer data) {
  PendingCallPtr call(static_cast<PendingCall*>(data));
  GError* err = nullptr;
  GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &err));
  GErrorPtr error(err);
  if (!bytes) {
    answer(call->request.get(), CommandResult::fail(error ? error->message : "read failed"));
    return;
  }
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(bytes.get(), &n));
  if (n == 0) {
    dispatch(*call);
    return;
  }
  call->data.append(p, n);
  read_more(std::move(call));
}

void read_more(PendingCallPtr call) {
  GInputStream* body = call->body.get();
  g_input_stream_read_bytes_async(body, 1 << 20, G_PRIORITY_DEFAULT, nullptr, on_chunk, call.release());
}

}  // namespace

void handle_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Only the program's own page, in the main web view, may call commands;
  // a sandboxed frame has an opaque origin and is refused here.
  auto refuse = [request] {
    finish_request(request, 403, "Forbidden", "application/json", OJson(kRefusedCallText).dump());
  };
  if (origin == nullptr || g_strcmp0(origin, kPageOrigin) != 0 ||
      webkit_uri_scheme_request_get_web_view(request) != shell->web_view) {
    refuse();
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (g_strcmp0(method, "OPTIONS") == 0) {
    finish_request(request, 204, "No Content", "text/plain", "",
                   {{"Access-Control-Allow-Origin", kPageOrigin},
                    {"Access-Control-Allow-Methods", "POST"},
                    {"Access-Control-Allow-Headers", std::string("Content-Type, ") + kCallKeyHeader}});
    return;
  }
  // Frames the page makes and workers built from blob: text share its
  // origin; only the top frame's bridge script holds the run's key.
  if (!call_key_matches(soup_message_headers_get_one(headers, kCallKeyHeader), shell->call_key)) {
    refuse();
    return;
  }
  auto call = std::make_unique<PendingCall>();
  call->shell = shell;
  call->request = GRef<WebKitURISchemeRequest>::share(request);
  std::string raw = request_raw_path(request);
  if (!raw.empty() && raw.front() == '/') raw.erase(0, 1);
  call->command = percent_decode(raw);
  if (headers != nullptr) {
    if (const char* ct = soup_message_headers_get_one(headers, "Content-Type")) call->content_type = ct;
  }
  call->body = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!call->body) {
    dispatch(*call);
    return;
  }
  read_more(std::move(call));
}

}  // namespace korval::shell
