#pragma once
// What an update reaches outside the process: the launcher of the installer
// and the update helper, the running program's path, the helper's path and
// the public key of installer signatures. Tests replace them.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korval {

// Starts a program detached; empty on success, else the failure text.
using Launcher = std::function<std::string(const std::vector<std::string>& argv)>;

struct UpdateHooks {
  Launcher launch;                // default: platform::spawn_detached
  std::filesystem::path program;  // default: /proc/self/exe
  std::filesystem::path helper;   // default: korval-update beside the program
  std::string public_key_hex;     // default: the build setting KORVAL_UPDATE_PUBKEY
};

// The hooks in force, every empty field filled with its default.
UpdateHooks update_hooks();
// Fields left empty keep their defaults.
void set_update_hooks(UpdateHooks hooks);

// The running program's file; empty with the failure text in *error.
std::filesystem::path update_program_path(std::string* error);

}  // namespace korval
