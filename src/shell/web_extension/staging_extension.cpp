// Loaded by WebKit into the web process. It gives the page's top frame one
// function, __korvalStageBytes(...typedArrays), that writes the arrays'
// bytes straight from the page's memory to the program over a local socket
// and answers a ticket; the call itself then goes as a script message that
// names the ticket. Large byte payloads skip WebKit's own IPC, which carries
// them at a few tens of MB/s.
//
// Stream to the program: the token it handed out (once, first), then per
// call u64 ticket, u32 count, and count times u64 size + bytes (little-endian).
#include <gio/gunixsocketaddress.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPageOrigin = "korval://localhost/";
constexpr const char* kFunctionName = "__korvalStageBytes";

GSocketConnection* g_connection = nullptr;
// Tickets stay below 2^53 so the page holds them exactly as numbers; the
// process number in the high bits keeps those of different web processes
// apart, so a ticket left over from a process that ended names nothing.
std::uint64_t g_ticket_base = 0;
std::uint32_t g_ticket_count = 0;

bool write_all(const void* data, std::size_t size) {
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(g_connection));
  gsize written = 0;
  return g_output_stream_write_all(out, data, size, &written, nullptr, nullptr) && written == size;
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void drop_socket() {
  if (g_connection != nullptr) g_object_unref(g_connection);
  g_connection = nullptr;
}

// Answers the ticket, or -1 when the bytes could not be sent (the page then
// sends them the slower way).
double stage_bytes(GPtrArray* args, gpointer) {
  if (g_connection == nullptr || args == nullptr) return -1;
  std::string head;
  g_ticket_count = (g_ticket_count + 1) & 0x3fffffff;
  const std::uint64_t ticket = g_ticket_base | g_ticket_count;
  put_le(head, ticket, 8);
  put_le(head, args->len, 4);
  for (guint i = 0; i < args->len; ++i) {
    if (!jsc_value_is_typed_array(static_cast<JSCValue*>(args->pdata[i]))) return -1;
  }
  if (!write_all(head.data(), head.size())) {
    drop_socket();
    return -1;
  }
  for (guint i = 0; i < args->len; ++i) {
    auto* value = static_cast<JSCValue*>(args->pdata[i]);
    const gsize size = jsc_value_typed_array_get_size(value);
    const void* data = jsc_value_typed_array_get_data(value, nullptr);
    std::string len;
    put_le(len, size, 8);
    // A stream broken halfway cannot be resumed: the program drops the
    // connection's partial call, and this process stops staging.
    if (!write_all(len.data(), len.size()) || (size > 0 && !write_all(data, size))) {
      drop_socket();
      return -1;
    }
  }
  return static_cast<double>(ticket);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (g_connection == nullptr || !webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !g_str_has_prefix(uri, kPageOrigin)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function_variadic(context, kFunctionName, G_CALLBACK(stage_bytes),
                                                       nullptr, nullptr, G_TYPE_DOUBLE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable, so the bridge script can take it and remove it from the window.
  jsc_value_object_define_property_data(global, kFunctionName, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_object_unref(global);
  g_object_unref(function);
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
  g_ticket_base = (static_cast<std::uint64_t>(getpid()) & 0x3fffff) << 30;
  if (!connect_to(path, token)) return;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
