#include "update/update_hooks.h"

#include <mutex>
#include <system_error>

#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/process.h"

#ifndef KORVAL_UPDATE_PUBKEY
#define KORVAL_UPDATE_PUBKEY ""
#endif

namespace korval {
namespace {

std::mutex& hooks_mutex() {
  static std::mutex mu;
  return mu;
}

UpdateHooks& replaced() {
  static UpdateHooks hooks;
  return hooks;
}

}  // namespace

UpdateHooks update_hooks() {
  UpdateHooks h;
  {
    std::lock_guard lock(hooks_mutex());
    h = replaced();
  }
  if (!h.launch)
    h.launch = [](const std::vector<std::string>& argv) { return platform::spawn_detached(argv); };
  if (h.helper.empty()) h.helper = platform::program_dir() / "korval-update";
  if (h.public_key_hex.empty()) h.public_key_hex = KORVAL_UPDATE_PUBKEY;
  return h;
}

void set_update_hooks(UpdateHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  replaced() = std::move(hooks);
}

std::filesystem::path update_program_path(std::string* error) {
  {
    std::lock_guard lock(hooks_mutex());
    if (!replaced().program.empty()) return replaced().program;
  }
  return platform::program_path(error);
}

}  // namespace korval
