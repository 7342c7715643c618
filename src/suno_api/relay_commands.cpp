#include "suno_api/relay_commands.h"

#include "suno_api/relay_request.h"

namespace korval {

void bind_relay_commands(CommandBindings& b) {
  b.bind("suno_http_request", [](const CommandContext&, const Args& args) {
    auto r = relay_http_request(args.str("url"), args.str("method"), args.string_map("headers"),
                                args.opt_str("body"), args.opt_u64("timeoutSecs"));
    if (auto* text = std::get_if<std::string>(&r)) return CommandResult::fail(*text);
    return CommandResult::ok(http_relay_result_json(std::get<HttpRelayResult>(r)));
  });
}

}  // namespace korval
