#pragma once
// The per-user folders the program uses, in their Linux places.
#include <filesystem>

namespace korval::platform {

// $XDG_CONFIG_HOME, else ~/.config (the roaming application-data folder).
std::filesystem::path config_home();
// $XDG_DATA_HOME, else ~/.local/share (the local application-data folder).
std::filesystem::path data_home();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The folder of the running program (/proc/self/exe).
std::filesystem::path program_dir();
// The user's home folder.
std::filesystem::path home_dir();

}  // namespace korval::platform
