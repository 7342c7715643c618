#pragma once
// What a command body may reach besides its arguments. The shell fills it
// with the real window's facilities; tests fill it with their own.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/command_types.h"

namespace korval {

namespace dialogs {
class DialogBackend;
}

// Sends a named event to the page. Safe to call from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const OJson& payload) = 0;
};

// Settings fixed when the program is built; tests replace them.
struct Settings {
  std::string server_url;  // the studio server origin, no trailing "/"
  std::string version = KORVAL_VERSION;
};

// What an update reaches outside the process. Empty members keep the real
// program's own; tests fill them on their context to watch launches, stand
// in for the installed program and sign with their own key.
struct UpdateHooks {
  // Starts a program detached (the installer, the update helper).
  std::function<Status(const std::vector<std::string>& argv)> launch;
  std::filesystem::path program;  // the running program
  std::filesystem::path helper;   // korval-update beside the program
  std::string public_key_hex;     // installer signatures: the build setting KORVAL_UPDATE_PUBKEY
};

struct CommandContext {
  Settings settings;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<::korval::dialogs::DialogBackend> dialogs;
  // Folder of the running program (ffmpeg, helper scripts, update helper).
  std::filesystem::path resource_dir;
  // Ends the program with the given status (used after starting an update).
  std::function<void(int)> request_exit;
  UpdateHooks update_hooks;

  void emit(const std::string& event, const OJson& payload) const {
    if (events) events->emit(event, payload);
  }
};

}  // namespace korval
