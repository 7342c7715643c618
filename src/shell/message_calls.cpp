// A call arrives as [key, command, JSON text of the arguments], or with a
// fourth member, the ticket of typed arrays the web process extension has
// sent ahead over the program's own socket (staged_bytes.h). The JSON text is
// the page's own JSON.stringify, so arguments read exactly as in a
// korval-ipc:// body. Typed arrays are never posted themselves: one reaches
// this side as a plain object of numbered members, slower than any other way
// and, at a few MiB, never answered. Without the extension they go as
// korval-ipc:// requests. The answer is one string, "1" or "0" (value or
// error) followed by the JSON text, which the page parses.
#include "shell/message_calls.h"

#include <charconv>
#include <optional>

#include "shell/bridge_calls.h"
#include "shell/call_key.h"
#include "shell/ipc_frame.h"
#include "shell/staged_bytes.h"

namespace korval::shell {
namespace {

using ReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const CommandResult& r,
                std::string text) {
  std::string out = r.is_ok() ? "1" : "0";
  if (r.is_ok())
    out += text.empty() ? r.value().dump() : text;
  else
    out += OJson(r.error()).dump(-1, ' ', false, OJson::error_handler_t::replace);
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

std::optional<std::uint64_t> parse_ticket(const std::string& text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  JSCContext* context = jsc_value_get_context(message);
  const guint count = jsc_value_is_array(message) ? length_of(message) : 0;
  // Frames the page makes share its handlers; only the top frame's bridge
  // script holds the run's key.
  if ((count != 3 && count != 4) || !call_key_matches(string_at(message, 0).c_str(), shell.call_key)) {
    reply_with(reply, context, CommandResult::fail(kRefusedCallText), {});
    return TRUE;
  }
  const std::string command = string_at(message, 1);
  auto payload = decode_ipc_body("application/json", string_at(message, 2));
  if (!payload) {
    reply_with(reply, context, CommandResult::fail(payload.error()), {});
    return TRUE;
  }
  auto held = std::make_shared<ReplyPtr>(webkit_script_message_reply_ref(reply));
  auto held_context = GRef<JSCContext>::share(context);
  auto answer = [held, held_context](CommandResult r) {
    std::string text = r.is_ok() ? r.take_value_text() : std::string();
    reply_with(held->get(), held_context.get(), r, std::move(text));
  };
  if (count == 3) {
    run_call(shell, command, std::move(*payload), answer);
    return TRUE;
  }
  const auto ticket = parse_ticket(string_at(message, 3));
  if (!ticket || !shell.staged) {
    answer(CommandResult::fail(kRefusedCallText));
    return TRUE;
  }
  shell.staged->take(*ticket, [&shell, command, payload = std::move(*payload),
                               answer](Result<std::vector<Bytes>> arrays) mutable {
    if (!arrays) {
      answer(CommandResult::fail(arrays.error()));
      return;
    }
    payload.blobs = std::move(*arrays);
    run_call(shell, command, std::move(payload), answer);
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
