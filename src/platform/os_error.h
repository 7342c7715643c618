#pragma once
// Operating-system failures as display text: "{message} (os error {n})".
#include <string>
#include <system_error>

#include "base/result.h"

namespace korval::platform {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);
// The same text as the failure of a step.
inline Err os_failure(int errnum) { return Err(os_error_text(errnum)); }
inline Err os_failure(const std::error_code& ec) { return Err(os_error_text(ec)); }

}  // namespace korval::platform
