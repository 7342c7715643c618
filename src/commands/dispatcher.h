#pragma once
// invoke_handler: routes one call of the page to its command and answers it
// exactly once, at once for main-thread commands or later from a task.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/args.h"
#include "commands/command_context.h"
#include "commands/command_table.h"
#include "commands/task_runtime.h"

namespace korval {

// A command body: reads its arguments, does its work, returns a value or an
// error text. Sync bodies run on the main thread, task bodies on the
// blocking pool. A body that throws counts as a failed blocking job.
using CommandBody = std::function<CommandResult(const CommandContext&, const Args&)>;
// Takes the answer by value, so a large one moves on to the page uncopied.
using Reply = std::function<void(CommandResult)>;

// Where the bytes of a command that takes a byte list go when they come as
// a stream instead (a body posted to the local file server), piece by piece
// as they arrive, so a long body is never held whole.
class ByteStreamSink {
 public:
  virtual ~ByteStreamSink() = default;
  virtual Status write(std::string_view bytes) = 0;
  // Every byte came: what the command would have done is done.
  virtual Status finish() = 0;
};
// Opens the stream for the command's target path before any byte is taken:
// the refusal is the command's own error text. Called on any thread.
using StreamOpener = std::function<Result<std::unique_ptr<ByteStreamSink>>(const std::string& path)>;

class CommandBindings {
 public:
  void bind(std::string_view name, CommandBody body);
  const CommandBody* find(std::string_view name) const;
  // The streamed form of a command bound above (see ByteStreamSink).
  void bind_stream(std::string_view name, StreamOpener opener);
  const StreamOpener* find_stream(std::string_view name) const;
  const std::unordered_map<std::string_view, CommandBody>& all() const { return bodies_; }

 private:
  std::unordered_map<std::string_view, CommandBody> bodies_;
  std::unordered_map<std::string_view, StreamOpener> streams_;
};

// What a command without a body answers.
std::string not_yet_available_text(std::string_view command);

class Dispatcher {
 public:
  Dispatcher(const CommandContext& ctx, TaskRuntime& runtime, CommandBindings bindings);

  // Returns false, answering nothing, when the name is no command; the
  // caller then rejects the call with "Command {} not found".
  bool invoke(std::string_view name, Payload payload, Reply reply);

 private:
  CommandResult run_body(const CommandDef& def, const Args& args) const;

  const CommandContext& ctx_;
  TaskRuntime& runtime_;
  CommandBindings bindings_;
};

std::string command_not_found_text(std::string_view name);

}  // namespace korval
