#include "update/update_commands.h"

#include "update/file_update_commands.h"
#include "update/installer_download.h"
#include "update/installer_start.h"
#include "update/update_check.h"

namespace korval {

void bind_update_commands(CommandBindings& b) {
  b.bind("check_update", [](const CommandContext& ctx, const Args&) {
    auto r = check_update(ctx);
    if (auto* text = std::get_if<std::string>(&r)) return CommandResult::fail(*text);
    return CommandResult::ok(update_info_json(std::get<UpdateInfo>(r)));
  });
  b.bind("download_update", [](const CommandContext& ctx, const Args& args) {
    auto r = download_installer(ctx, args.str("downloadUrl"));
    if (r.index() == 1) return CommandResult::fail(std::get<1>(r));
    return CommandResult::ok(std::get<0>(r));
  });
  b.bind("apply_update", [](const CommandContext& ctx, const Args& args) {
    if (std::string err = start_installer(ctx, args.str("installerPath")); !err.empty()) {
      return CommandResult::fail(err);
    }
    return CommandResult::ok(nullptr);
  });
  bind_file_update_commands(b);
}

}  // namespace korval
