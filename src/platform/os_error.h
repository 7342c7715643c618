#pragma once
// Operating-system failures as display text: "{message} (os error {n})".
#include <string>
#include <system_error>

namespace korval::platform {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace korval::platform
