// A call arrives as [key, command, JSON text of the arguments]. The JSON text
// is the page's own JSON.stringify, so arguments read exactly as in a
// korval-ipc:// body. This is the way for calls without typed arrays when the
// web process extension's socket is not there (socket_calls.h); typed arrays
// are never posted themselves: one reaches this side as a plain object of
// numbered members, slower than any other way and, at a few MiB, never
// answered. The answer is one string, answer_text's.
#include "shell/message_calls.h"

#include "shell/bridge_calls.h"
#include "shell/call_key.h"
#include "shell/ipc_frame.h"

namespace korval::shell {
namespace {

using ReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, CommandResult r) {
  const std::string out = answer_text(r);
  const auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context, out.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

std::string string_at(JSCValue* array, guint index) {
  const auto item = GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
  if (!jsc_value_is_string(item.get())) return {};
  // As bytes with their length: a NUL inside stays in the text (and makes
  // the command unknown) instead of cutting it short.
  const GBytesPtr bytes(jsc_value_to_string_as_bytes(item.get()));
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data != nullptr ? data : "", size);
}

guint length_of(JSCValue* array) {
  const auto length = GRef<JSCValue>::adopt(jsc_value_object_get_property(array, "length"));
  return jsc_value_is_number(length.get()) ? static_cast<guint>(jsc_value_to_int32(length.get())) : 0;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  JSCContext* context = jsc_value_get_context(message);
  const guint count = jsc_value_is_array(message) ? length_of(message) : 0;
  // Frames the page makes share its handlers; only the top frame's bridge
  // script holds the run's key.
  if (count != 3 || !call_key_matches(string_at(message, 0).c_str(), shell.call_key)) {
    reply_with(reply, context, CommandResult::fail(kRefusedCallText));
    return TRUE;
  }
  const std::string command = string_at(message, 1);
  auto payload = decode_ipc_body("application/json", string_at(message, 2));
  if (!payload) {
    reply_with(reply, context, CommandResult::fail(payload.error()));
    return TRUE;
  }
  auto held = std::make_shared<ReplyPtr>(webkit_script_message_reply_ref(reply));
  auto held_context = GRef<JSCContext>::share(context);
  run_call(shell, command, std::move(*payload), [held, held_context](CommandResult r) {
    reply_with(held->get(), held_context.get(), std::move(r));
  });
  return TRUE;
}

}  // namespace

void take_calls_by_message(Shell& shell, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-with-reply-received::korval", G_CALLBACK(on_call), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kCallMessageHandler,
                                                                         nullptr);
}

}  // namespace korval::shell
