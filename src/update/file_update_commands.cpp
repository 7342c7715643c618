#include "update/file_update_commands.h"

#include "update/file_update_run.h"

namespace korval::update {

void bind_file_update_commands(CommandBindings& b) {
  b.bind("apply_file_update", [](const CommandContext& ctx, const Args& args) {
    auto r = run_file_update(ctx, args.str("manifestUrl"));
    if (!r) return CommandResult::fail(r.error());
    if (*r == FileUpdateOutcome::Unchanged) return CommandResult::ok("unchanged");
    // The helper waits for this process to end before it touches any file.
    if (ctx.request_exit) ctx.request_exit(0);
    return CommandResult::ok("applied");
  });
}

}  // namespace korval::update
