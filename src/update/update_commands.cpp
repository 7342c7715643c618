/*
 * Connects the page's update commands to the functions that do the work, turning their results
 * into command results. Downloading and applying are separate commands: the path that
 * download_update answers with is what apply_update takes as "installerPath".
 */
#include "update/update_commands.h"

#include "update/file_update_commands.h"
#include "update/installer_download.h"
#include "update/installer_start.h"
#include "update/update_check.h"

namespace korval::update {

void bind_update_commands(CommandBindings& b) {
  b.bind("check_update", [](const CommandContext& ctx, const Args&) {
    auto r = check_update(ctx);
    if (!r) return CommandResult::fail(r.error());
    return CommandResult::ok(update_info_json(*r));
  });
  b.bind("download_update", [](const CommandContext& ctx, const Args& args) {
    auto r = download_installer(ctx, args.str("downloadUrl"));
    if (!r) return CommandResult::fail(r.error());
    return CommandResult::ok(*r);
  });
  b.bind("apply_update", [](const CommandContext& ctx, const Args& args) {
    if (auto started = start_installer(ctx, args.str("installerPath")); !started)
      return CommandResult::fail(started.error());
    // By now the installer has been launched, so there is nothing left to report but null.
    return CommandResult::ok(nullptr);
  });
  bind_file_update_commands(b);
}

}  // namespace korval::update
