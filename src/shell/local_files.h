#pragma once
// Local files for the page on korval-asset://localhost/<encoded path>:
// GET only, with byte ranges so media can seek.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korval::shell {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

enum class RangeOutcome { Whole, Partial, Unsatisfiable };

struct RangeDecision {
  RangeOutcome outcome = RangeOutcome::Whole;
  ByteRange range;
};

// Longest body one answer carries for an open-ended range; the player asks
// for the next part itself.
inline constexpr std::uint64_t kMaxOpenRange = 8ull << 20;
// An explicit range is answered in full up to this size, and cut beyond it.
inline constexpr std::uint64_t kMaxExplicitRange = 64ull << 20;

// Reads a "Range" header value against a file of `size` bytes. A header
// that is absent, of another unit or malformed gives the whole file. A range
// is cut to `max_open` bytes when it has no end, to `max_explicit` when it has.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size,
                           std::uint64_t max_open = kMaxOpenRange,
                           std::uint64_t max_explicit = kMaxExplicitRange);

std::string local_content_type(std::string_view path);
// The file path a korval-asset URL path names (leading "/" kept, escapes
// decoded); empty when it holds an escaped NUL.
std::string local_path_from_url_path(std::string_view url_path);

}  // namespace korval::shell
