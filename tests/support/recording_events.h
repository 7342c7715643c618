#pragma once
// An event sink that records what a command sends to the page, and a small
// harness that runs commands through the real dispatcher.
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "commands/dispatcher.h"

namespace korval::testing {

class RecordingEvents : public EventSink {
 public:
  struct Event {
    std::string name;
    OJson payload;
  };
  void emit(const std::string& event, const OJson& payload) override;
  std::vector<Event> events() const;
  std::vector<OJson> payloads(const std::string& name) const;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Runs commands through a Dispatcher as the page would, waiting for the answer.
class CommandHarness {
 public:
  explicit CommandHarness(CommandBindings bindings, CommandContext ctx = {});
  ~CommandHarness();
  // nullopt when the name is no command.
  std::optional<CommandResult> call(const std::string& name, Payload payload);
  std::optional<CommandResult> call(const std::string& name, const Json& args = Json::object()) {
    return call(name, Payload::from_json(args));
  }
  CommandContext& context() { return ctx_; }
  RecordingEvents& events() { return *events_; }

 private:
  std::shared_ptr<RecordingEvents> events_;
  CommandContext ctx_;
  TaskRuntime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace korval::testing
