#include "shell/bridge_calls.h"

#include "shell/events.h"
#include "shell/shell_operations.h"

namespace korval::shell {

void run_call(Shell& shell, const std::string& command, Payload payload, CallAnswer answer) {
  // Events a command sent before its answer reach the page before it.
  auto answer_after_events = [&shell](CallAnswer& answer, CommandResult r) {
    flush_page_events(shell.ctx.events.get());
    answer(std::move(r));
  };
  if (is_shell_operation(command)) {
    answer_after_events(answer, run_shell_operation(shell, command, payload.json));
    return;
  }
  // The answer travels to the main thread, where WebKit objects are touched
  // and let go, also when a task answers from its own thread.
  auto pending = std::make_shared<CallAnswer>(std::move(answer));
  bool known = shell.dispatcher->invoke(
      command, std::move(payload), [pending, answer_after_events](CommandResult r) mutable {
        run_on_main([pending = std::move(pending), r = std::move(r), answer_after_events]() mutable {
          answer_after_events(*pending, std::move(r));
        });
      });
  if (!known) answer_after_events(*pending, CommandResult::fail(command_not_found_text(command)));
}

std::string answer_text(CommandResult& r) {
  if (!r.is_ok()) return "0" + OJson(r.error()).dump(-1, ' ', false, OJson::error_handler_t::replace);
  // Command answers come written by the dispatcher; the shell's own operations are small.
  std::string text = r.take_value_text();
  if (text.empty()) return "1" + r.value().dump();
  // In place: an answer may be a whole file, and room is often left for this byte.
  text.insert(text.begin(), '1');
  return text;
}

}  // namespace korval::shell
