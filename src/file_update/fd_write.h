#pragma once
// Writing a whole buffer to a file descriptor.
#include <string_view>

namespace korval {

// Retries short and interrupted writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace korval
