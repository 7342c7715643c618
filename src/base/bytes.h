#pragma once
// Raw bytes as they travel between files, the network and the page.
#include <cstdint>
#include <vector>

namespace korval {

using Bytes = std::vector<std::uint8_t>;

}  // namespace korval
