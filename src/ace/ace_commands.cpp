/*
 * Exposes the reference upload as a command, passing its failure text on as a failed result and
 * its relayed reply as JSON.
 */
#include "ace/ace_commands.h"

#include "ace/ace_upload.h"

namespace korval::ace {

void bind_ace_commands(CommandBindings& b) {
  b.bind("ace_upload_source", [](const CommandContext& ctx, const Args& args) {
    auto r = upload_ace_source(ctx, args.str("token"), args.str("filePath"));
    if (!r) return CommandResult::fail(r.error());
    return CommandResult::ok(suno_api::http_relay_result_json(*r));
  });
}

}  // namespace korval::ace
