/*
 * Fills the unset members of a context's update hooks with defaults, working on a copy so that the
 * context itself stays unchanged.
 */
#include "update/update_hooks.h"

#include "platform/folders.h"
#include "platform/process.h"

#ifndef KORVAL_UPDATE_PUBKEY
#define KORVAL_UPDATE_PUBKEY ""
#endif

namespace korval::update {

UpdateHooks resolved_update_hooks(const CommandContext& ctx) {
  UpdateHooks h = ctx.update_hooks;
  if (!h.launch)
    h.launch = [](const std::vector<std::string>& argv) { return platform::spawn_detached(argv); };
  if (h.helper.empty()) h.helper = platform::program_dir() / "korval-update";
  if (h.public_key_hex.empty()) h.public_key_hex = KORVAL_UPDATE_PUBKEY;
  return h;
}

Result<std::filesystem::path> update_program_path(const CommandContext& ctx) {
  // A path from the hook is returned without being checked; the system's answer may be a failure,
  // which the Result carries.
  if (!ctx.update_hooks.program.empty()) return ctx.update_hooks.program;
  return platform::program_path();
}

}  // namespace korval::update
