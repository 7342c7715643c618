/*
 * Binds the page's HTTP relay command: the arguments go to relay_http_request, whose failure text
 * becomes the command's failure and whose result is answered as an object with status and body.
 */
#include "suno_api/relay_commands.h"

#include "suno_api/relay_request.h"

namespace korval::suno_api {

void bind_relay_commands(CommandBindings& b) {
  b.bind("suno_http_request", [](const CommandContext& ctx, const Args& args) {
    auto r = relay_http_request(args.str("url"), args.str("method"), args.string_map("headers"),
                                args.opt_str("body"), args.opt_u64("timeoutSecs"), ctx.settings.relay_second);
    if (!r) return CommandResult::fail(r.error());
    return CommandResult::ok(http_relay_result_json(*r));
  });
}

}  // namespace korval::suno_api
