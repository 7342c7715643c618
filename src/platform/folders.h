#pragma once
// The per-user folders the program uses, in their Linux places.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace korval::platform {

// $XDG_CONFIG_HOME, else ~/.config (the roaming application-data folder).
std::filesystem::path config_home();
// $XDG_DATA_HOME, else ~/.local/share (the local application-data folder).
std::filesystem::path data_home();
// $XDG_CACHE_HOME, else ~/.cache (the per-user cache: files that can be made again).
std::filesystem::path cache_home();
// $XDG_RUNTIME_DIR, else the cache folder (GLib's fallback): where the
// session's sockets, the message bus's among them, are looked for.
std::filesystem::path runtime_home();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The folder of the running program (/proc/self/exe).
std::filesystem::path program_dir();
// The running program itself.
Result<std::filesystem::path> program_path();
// A new folder that only this user can enter: a fresh one under `parent`
// named `prefix` and a random suffix.
Result<std::filesystem::path> make_private_temp_dir(const std::filesystem::path& parent,
                                                    const std::string& prefix);
// Creates exactly `path` (not its parents) readable by its owner only; an
// existing entry is a failure.
Status make_private_dir(const std::filesystem::path& path);
// Makes `dir` (and its parents) when it is missing, the folder itself
// readable by its owner only, and accepts it only when it is a real folder
// (not a link) of this user that no one else may write into: a shared
// folder such as /tmp lets anyone make the name first.
Status ensure_private_folder(const std::filesystem::path& dir);
// The user's home folder.
std::filesystem::path home_dir();

}  // namespace korval::platform
