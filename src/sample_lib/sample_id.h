#pragma once
// Identifiers of indexed samples: SipHash-1-3 with both keys zero over the
// path's bytes and one 0xFF byte, so they stay stable across scans and
// versions of the program.
#include <cstdint>
#include <string>
#include <string_view>

namespace korval::sample_lib {

std::uint64_t siphash13_zero_key(std::string_view bytes);
std::uint64_t sample_id_hash(std::string_view relpath);
// Lower-case hexadecimal without leading zeros.
std::string sample_id(std::string_view relpath);

}  // namespace korval::sample_lib
