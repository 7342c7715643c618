/*
 * Formats errno values for display, given directly or inside an error code.
 */
#include "platform/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace korval::platform {

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

std::string os_error_text(const std::error_code& ec) {
  // Numbers of other categories are not errno values, so strerror would misname them.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace korval::platform
