#pragma once
// The file name a downloaded installer is saved under.
#include <string>
#include <string_view>

namespace korval::update {

// The URL's last "/" segment up to its first "?", with characters that
// Windows refuses in names replaced by "_"; "update_installer.exe" when
// nothing is left but white space.
std::string installer_file_name(std::string_view url);

}  // namespace korval::update
