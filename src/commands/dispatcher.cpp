#include "commands/dispatcher.h"
#include "base/text_util.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "base/json_text.h"
#include "platform/memory_policy.h"

namespace korval {

namespace {

// The table's own name of a command, which outlives every binding; binding
// a name the table lacks is a fault of the program, not of a caller.
std::string_view table_name(std::string_view name) {
  const CommandDef* def = find_command(name);
  if (def == nullptr) throw std::logic_error(fmt::format("binding for unknown command {}", name));
  return def->name;
}

}  // namespace

void CommandBindings::bind(std::string_view name, CommandBody body) {
  bodies_[table_name(name)] = std::move(body);
}

const CommandBody* CommandBindings::find(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

void CommandBindings::bind_stream(std::string_view name, StreamOpener opener) {
  streams_[table_name(name)] = std::move(opener);
}

const StreamOpener* CommandBindings::find_stream(std::string_view name) const {
  auto it = streams_.find(name);
  return it == streams_.end() ? nullptr : &it->second;
}

std::string not_yet_available_text(std::string_view command) {
  return fmt::format("此版本尚未提供该功能（{}），请等待后续版本", command);
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", quoted_argument(name));
}

const CommandDef* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandDef*> m;
    for (const auto& def : command_table()) m.emplace(def.name, &def);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

Dispatcher::Dispatcher(const CommandContext& ctx, TaskRuntime& runtime, CommandBindings bindings)
    : ctx_(ctx), runtime_(runtime), bindings_(std::move(bindings)) {}

CommandResult Dispatcher::run_body(const CommandDef& def, const Args& args) const {
  const CommandBody* body = bindings_.find(def.name);
  if (body == nullptr) return CommandResult::fail(not_yet_available_text(def.name));
  return (*body)(ctx_, args);
}

namespace {
// Writes the answer once, here: a body that cannot be written as JSON
// (invalid UTF-8 text) gives the writer's error instead of a broken answer.
CommandResult checked(CommandResult r) {
  if (!r.is_ok() || !r.value_text().empty()) return r;
  try {
    r.set_value_text(write_json_text(r.value()));
  } catch (const std::exception& e) {
    return CommandResult::fail(e.what());
  }
  return r;
}
// Where a task's blocking job queues. Runs and warm-ups of the separator
// wait for its one process: they queue in one lane, one at a time, without
// holding a thread while they wait. Every other command may hold at most a
// quarter of the blocking threads, so a burst of calls to a stalled host
// leaves the rest to the quick commands.
struct LaneChoice {
  std::string name;
  unsigned limit;
};
// An answer this long is mostly the end of work that made many small blocks
// (a list of thousands of entries, a few blocks each while it was read).
// Freed, they leave free memory between blocks still in use, which the
// allocator keeps until asked: ten readings of an archive of 100,000 names
// left 180 MB so.
constexpr std::size_t kLargeAnswer = std::size_t{1} << 20;

LaneChoice blocking_lane(std::string_view command, unsigned blocking_threads) {
  if (command == "stem_sep_run" || command == "stem_sep_warmup") return {"stem-separator", 1};
  return {std::string(command), std::max(1u, blocking_threads / 4)};
}

}  // namespace

bool Dispatcher::invoke(std::string_view name, Payload payload, Reply reply) {
  const CommandDef* def = find_command(name);
  if (def == nullptr) return false;

  if (def->mode == CommandMode::Sync) {
    Result<Args> args = extract_args(*def, payload);
    if (!args) {
      reply(CommandResult::fail(args.error()));
      return true;
    }
    CommandResult result = [&] {
      try {
        return run_body(*def, *args);
      } catch (const std::exception& e) {
        return CommandResult::fail(e.what());
      }
    }();
    reply(checked(std::move(result)));
    return true;
  }

  auto shared_payload = std::make_shared<Payload>(std::move(payload));
  runtime_.spawn([this, def, shared_payload, reply = std::move(reply)]() mutable {
    Result<Args> read = extract_args(*def, *shared_payload);
    shared_payload.reset();
    if (!read) {
      reply(CommandResult::fail(read.error()));
      return;
    }
    auto args = std::make_shared<Args>(std::move(*read));
    const LaneChoice lane = blocking_lane(def->name, runtime_.blocking_threads());
    runtime_.spawn_blocking_in_lane(lane.name, lane.limit, [this, def, args, reply = std::move(reply)] {
      CommandResult result = [&] {
        try {
          return run_body(*def, *args);
        } catch (const std::exception& e) {
          std::string description = fmt::format("blocking job of {} failed: {}", def->name, e.what());
          return CommandResult::fail(fmt::format(fmt::runtime(def->job_failure_form), description));
        } catch (...) {
          std::string description = fmt::format("blocking job of {} failed", def->name);
          return CommandResult::fail(fmt::format(fmt::runtime(def->job_failure_form), description));
        }
      }();
      CommandResult answer = checked(std::move(result));
      const bool large = answer.value_text().size() >= kLargeAnswer;
      reply(std::move(answer));
      // After the answer is on its way, noted on this thread, whose arena
      // holds the answer's memory; given back after the burst, if any.
      if (large) platform::give_back_free_memory_soon();
    });
  });
  return true;
}

}  // namespace korval
