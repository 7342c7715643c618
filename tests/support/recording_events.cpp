/*
 * Keeps emitted events in order under one mutex and hands out copies, so a test can look while a
 * command still emits. The harness sends a command through the dispatcher and blocks until its
 * answer arrives.
 */
#include "support/recording_events.h"

namespace korval::testing {

void RecordingEvents::emit(const std::string& event, const OJson& payload) {
  std::lock_guard lock(mu_);
  events_.push_back({event, payload});
}

std::vector<RecordingEvents::Event> RecordingEvents::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<OJson> RecordingEvents::payloads(const std::string& name) const {
  std::lock_guard lock(mu_);
  std::vector<OJson> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

CommandHarness::CommandHarness(CommandBindings bindings, CommandContext ctx)
    : events_(std::make_shared<RecordingEvents>()), ctx_(std::move(ctx)), runtime_(2, 8) {
  // A sink supplied by the test stays in place, and events() then records nothing from the
  // context.
  if (!ctx_.events) ctx_.events = events_;
  dispatcher_ = std::make_unique<Dispatcher>(ctx_, runtime_, std::move(bindings));
}

// Runs before the members are destroyed, so the runtime shuts down while the dispatcher still
// exists.
CommandHarness::~CommandHarness() { runtime_.shutdown(); }

std::optional<CommandResult> CommandHarness::call(const std::string& name, Payload payload) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  bool known = dispatcher_->invoke(name, std::move(payload),
                                   [promise](const CommandResult& r) { promise->set_value(r); });
  // An unknown name has no answer to wait for, so this must come before get().
  if (!known) return std::nullopt;
  return future.get();
}

}  // namespace korval::testing
