// The page reads and keeps its session through these two commands.
#include "config/config_commands.h"

#include "config/config.h"

namespace korval::config {

void bind_config_commands(CommandBindings& b) {
  b.bind("load_config", [](const CommandContext&, const Args&) {
    // A missing or damaged file gives the page three empty strings, not an error.
    Config c = read_config();
    OJson j;
    j["token"] = c.token;
    j["username"] = c.username;
    j["sample_library_root"] = c.sample_library_root;
    return CommandResult::ok(j);
  });
  b.bind("save_config", [](const CommandContext&, const Args& a) {
    // Only the two session fields are replaced in the record read back from the file, so a saved
    // sample_library_root outlives each sign-in.
    if (auto saved = update_session(a.str("token"), a.str("username")); !saved)
      return CommandResult::fail(saved.error());
    return CommandResult::ok(nullptr);
  });
}

}  // namespace korval::config
