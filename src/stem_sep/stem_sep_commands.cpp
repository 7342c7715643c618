/*
 * Binds the stem separation commands to the functions that do the work. Each handler takes its
 * arguments from Args, calls one function that returns a Result, and passes it through answer,
 * which makes either a failure with the error text or a success with a JSON value.
 */
#include "stem_sep/stem_sep_commands.h"

#include <fmt/format.h>

#include "stem_sep/env_check.h"
#include "stem_sep/separation_run.h"
#include "stem_sep/torch_switch.h"

namespace korval::stem_sep {
namespace {

// The converter runs only on success, so it may rely on a value being there.
template <class T, class ToJson>
CommandResult answer(const Result<T>& r, ToJson to_json) {
  if (!r) return CommandResult::fail(r.error());
  return CommandResult::ok(to_json(*r));
}

CommandResult cpu_ready(const CommandContext& ctx) {
  auto python = ensure_cpu_runtime(ctx);
  return answer(python, [](const auto& p) { return OJson(fmt::format("CPU 就绪：{}", p.string())); });
}

// Wraps the construction in a named function that can be handed to answer as its converter.
OJson text(const std::string& s) { return OJson(s); }

}  // namespace

void bind_stem_sep_commands(CommandBindings& b) {
  b.bind("stem_sep_check_env", [](const CommandContext& ctx, const Args&) {
    return answer(check_separation_env(ctx), [](const OJson& env) { return env; });
  });
  // Both spare commands make sure the CPU runtime is usable; neither installs anything.
  b.bind("stem_sep_ensure_cpu", [](const CommandContext& ctx, const Args&) { return cpu_ready(ctx); });
  b.bind("stem_sep_install_deps", [](const CommandContext& ctx, const Args&) { return cpu_ready(ctx); });
  // Model and device are optional: when left out they arrive as empty optionals, and separate_song
  // fills in "htdemucs" and "auto".
  b.bind("stem_sep_run", [](const CommandContext& ctx, const Args& a) {
    return answer(separate_song(ctx, a.str("inputPath"), a.opt_str("model"), a.opt_str("device")),
                  run_result_json);
  });
  b.bind("stem_sep_warmup",
         [](const CommandContext& ctx, const Args&) { return answer(warmup_separator(ctx), text); });
  // The backend is passed on as received; switch_torch_backend trims it, lowers its case and
  // refuses unknown names.
  b.bind("stem_sep_switch_torch", [](const CommandContext& ctx, const Args& a) {
    return answer(switch_torch_backend(ctx, a.str("backend")), text);
  });
}

}  // namespace korval::stem_sep
