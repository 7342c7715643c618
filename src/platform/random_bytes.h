#pragma once
// Bytes from the system's random source, for keys and tokens of a run.
#include <cstddef>

namespace korval::platform {

// Fills `out` with `size` bytes from the kernel's random source; false when
// it cannot give them. Reading it needs no library set-up (OpenSSL's takes a
// few milliseconds and pages of its own at start).
bool random_bytes(void* out, std::size_t size);

}  // namespace korval::platform
