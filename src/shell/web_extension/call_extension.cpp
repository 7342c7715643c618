// Loaded by WebKit into the web process. It gives the page's top frame the
// function __korvalCall(key, command, argsJson, onAnswer, ...typedArrays),
// that sends the call straight to the program over a local socket of this
// run (typed arrays as their bytes, read from the page's memory) and calls
// onAnswer with the answer when it comes back on the same socket. A call
// then costs two socket writes and no hop through WebKit's own IPC, which
// is several times slower for small calls and carries bytes at a few tens of
// MB/s. __korvalEvents(onEvents) names the function that takes the events
// the program sends the same way, in order with the answers. The bridge
// script takes both off the window before the page's own scripts run.
// The records on the socket are described in shell/call_wire.h.
#include <gio/gunixsocketaddress.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "shell/call_wire.h"

namespace {

constexpr const char* kPageOrigin = "korval://localhost/";
constexpr const char* kCallName = "__korvalCall";
constexpr const char* kEventsName = "__korvalEvents";
// What a call still waiting is answered when the program's socket goes.
constexpr const char* kLostAnswer = "0\"数据传输中断\"";

GSocketConnection* g_connection = nullptr;
GSource* g_answers = nullptr;
std::uint64_t g_next_id = 0;
// Calls sent and not yet answered: their onAnswer functions.
std::map<std::uint64_t, JSCValue*> g_waiting;
// The page's function that takes events; the latest document's.
JSCValue* g_on_events = nullptr;
std::string g_in;  // answer bytes read and not yet handled, from g_in_at on
std::size_t g_in_at = 0;

using korval::shell::call_wire::get_le;
using korval::shell::call_wire::kAnswerHeadBytes;
using korval::shell::call_wire::kEventsId;
using korval::shell::call_wire::put_le;

bool write_all(const void* data, std::size_t size) {
  GSocket* socket = g_socket_connection_get_socket(g_connection);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const gssize n = g_socket_send_with_blocking(socket, p, size, TRUE, nullptr, nullptr);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void call_with_text(JSCValue* function, const char* text, std::size_t size) {
  JSCContext* context = jsc_value_get_context(function);
  // Not copied first: the script engine makes its own string of the bytes
  // before this returns, and an answer can be tens of megabytes.
  GBytes* bytes = g_bytes_new_static(text, size);
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(value);
  jsc_context_clear_exception(context);
}

void answer(JSCValue* on_answer, const char* text, std::size_t size) {
  call_with_text(on_answer, text, size);
  g_object_unref(on_answer);
}

// The program is gone or broke the stream: calls still waiting are told,
// and later calls go the other ways.
void drop_socket() {
  if (g_answers != nullptr) {
    g_source_destroy(g_answers);
    g_source_unref(g_answers);
    g_answers = nullptr;
  }
  if (g_connection != nullptr) g_object_unref(g_connection);
  g_connection = nullptr;
  auto waiting = std::move(g_waiting);
  g_waiting.clear();
  for (auto& [id, on_answer] : waiting) answer(on_answer, kLostAnswer, std::strlen(kLostAnswer));
}

// Room for answers kept between them.
constexpr std::size_t kKeptRoom = 1 << 20;

void handle_answers() {
  while (g_in.size() - g_in_at >= kAnswerHeadBytes) {
    const char* head = g_in.data() + g_in_at;
    const std::uint64_t id = get_le(head, 8);
    const std::uint64_t size = get_le(head + 8, 8);
    if (g_in.size() - g_in_at - kAnswerHeadBytes < size) break;
    const char* text = head + kAnswerHeadBytes;
    g_in_at += kAnswerHeadBytes + size;
    if (id == kEventsId) {
      if (g_on_events != nullptr) {
        // Held while it runs: the events may replace it.
        JSCValue* on_events = JSC_VALUE(g_object_ref(g_on_events));
        call_with_text(on_events, text, size);
        g_object_unref(on_events);
      }
      continue;
    }
    auto w = g_waiting.find(id);
    if (w == g_waiting.end()) continue;
    JSCValue* on_answer = w->second;
    g_waiting.erase(w);
    answer(on_answer, text, size);
  }
  if (g_in_at == g_in.size()) {
    // The room a large answer needed goes with it, rather than stay held
    // by the page's process for as long as it lives.
    if (g_in.capacity() > kKeptRoom)
      std::string().swap(g_in);
    else
      g_in.clear();
    g_in_at = 0;
  } else if (g_in_at > (1u << 20)) {
    g_in.erase(0, g_in_at);
    g_in_at = 0;
  }
}

gboolean on_readable(GSocket* socket, GIOCondition, gpointer) {
  for (;;) {
    // Whole answers at a time where their size is known.
    std::size_t want = 64 * 1024;
    if (g_in.size() - g_in_at >= kAnswerHeadBytes) {
      const std::uint64_t size = get_le(g_in.data() + g_in_at + 8, 8);
      const std::size_t have = g_in.size() - g_in_at - kAnswerHeadBytes;
      if (size > have) want = std::max<std::size_t>(want, static_cast<std::size_t>(size - have));
    }
    const std::size_t old = g_in.size();
    g_in.resize(old + want);
    GError* error = nullptr;
    const gssize n = g_socket_receive_with_blocking(socket, g_in.data() + old, want, FALSE, nullptr, &error);
    g_in.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(error);
      break;
    }
    if (error != nullptr) g_error_free(error);
    if (n <= 0) {
      handle_answers();
      drop_socket();
      return G_SOURCE_REMOVE;
    }
    if (static_cast<std::size_t>(n) < want) break;
  }
  handle_answers();
  return G_SOURCE_CONTINUE;
}

std::string text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// Answers whether the call was sent; when it was not, the page sends it
// another way.
gboolean call(GPtrArray* args, gpointer page_id) {
  if (g_connection == nullptr || args == nullptr || args->len < 4) return FALSE;
  auto* on_answer = static_cast<JSCValue*>(args->pdata[3]);
  if (!jsc_value_is_function(on_answer)) return FALSE;
  for (guint i = 4; i < args->len; ++i) {
    if (!jsc_value_is_typed_array(static_cast<JSCValue*>(args->pdata[i]))) return FALSE;
  }
  const std::uint64_t id = ++g_next_id;
  std::string head;
  put_le(head, id, 8);
  put_le(head, *static_cast<guint64*>(page_id), 8);
  const std::string key = text_of(static_cast<JSCValue*>(args->pdata[0]));
  const std::string command = text_of(static_cast<JSCValue*>(args->pdata[1]));
  const std::string json = text_of(static_cast<JSCValue*>(args->pdata[2]));
  put_le(head, key.size(), 4);
  head += key;
  put_le(head, command.size(), 4);
  head += command;
  put_le(head, json.size(), 8);
  head += json;
  put_le(head, args->len - 4, 4);
  // The first array's size goes with the head: a small call is one write.
  std::size_t first_data = 0;
  if (args->len > 4) {
    first_data = jsc_value_typed_array_get_size(static_cast<JSCValue*>(args->pdata[4]));
    put_le(head, first_data, 8);
  }
  g_waiting[id] = JSC_VALUE(g_object_ref(on_answer));
  // A stream broken halfway cannot be resumed: the program drops the
  // connection's partial call, and this process stops using it.
  bool sent = write_all(head.data(), head.size());
  for (guint i = 4; sent && i < args->len; ++i) {
    auto* value = static_cast<JSCValue*>(args->pdata[i]);
    const gsize size = jsc_value_typed_array_get_size(value);
    if (i > 4) {
      std::string len;
      put_le(len, size, 8);
      sent = write_all(len.data(), len.size());
    }
    if (sent && size > 0) sent = write_all(jsc_value_typed_array_get_data(value, nullptr), size);
  }
  if (sent) return TRUE;
  g_waiting.erase(id);
  g_object_unref(on_answer);
  drop_socket();
  return FALSE;
}

gboolean take_events(GPtrArray* args, gpointer) {
  if (args == nullptr || args->len != 1 || !jsc_value_is_function(static_cast<JSCValue*>(args->pdata[0])))
    return FALSE;
  if (g_on_events != nullptr) g_object_unref(g_on_events);
  g_on_events = JSC_VALUE(g_object_ref(args->pdata[0]));
  return TRUE;
}

void define(JSCContext* context, JSCValue* global, const char* name, GCallback function, gpointer data,
            GDestroyNotify destroy) {
  JSCValue* value = jsc_value_new_function_variadic(context, name, function, data, destroy, G_TYPE_BOOLEAN);
  // Configurable, so the bridge script can take it and remove it from the window.
  jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, value);
  g_object_unref(value);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (g_connection == nullptr || !webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !g_str_has_prefix(uri, kPageOrigin)) return;
  // A new document: the old one's event function is let go.
  if (g_on_events != nullptr) g_object_unref(g_on_events);
  g_on_events = nullptr;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  // The program answers only calls from its own web view's page.
  auto* page_id = new guint64(webkit_web_page_get_id(page));
  define(context, global, kCallName, G_CALLBACK(call), page_id,
         [](gpointer data) { delete static_cast<guint64*>(data); });
  define(context, global, kEventsName, G_CALLBACK(take_events), nullptr, nullptr);
  g_object_unref(global);
  g_object_unref(context);
}

bool connect_to(const char* path, const char* token) {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  g_connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
  g_object_unref(address);
  g_object_unref(client);
  if (g_connection == nullptr) return false;
  if (!write_all(token, std::strlen(token))) {
    drop_socket();
    return false;
  }
  GSocket* socket = g_socket_connection_get_socket(g_connection);
  g_answers = g_socket_create_source(socket, G_IO_IN, nullptr);
  g_source_set_callback(g_answers, G_SOURCE_FUNC(on_readable), nullptr, nullptr);
  g_source_attach(g_answers, nullptr);
  return true;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* user_data) {
  const char* path = nullptr;
  const char* token = nullptr;
  if (user_data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE("(ss)")))
    return;
  g_variant_get(const_cast<GVariant*>(user_data), "(&s&s)", &path, &token);
  if (!connect_to(path, token)) return;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
