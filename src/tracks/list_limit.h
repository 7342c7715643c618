#pragma once
// How long a track list read from an archive, a text file or a folder may
// be, and the count that holds every reader to it.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/result.h"

namespace korval::tracks {

// The page takes the whole list in one answer and shows every track for
// editing by hand: a list of a million tracks took it seconds to take in,
// with the window still, and hundreds of megabytes to hold.
inline constexpr std::uint64_t kMaxListEntries = 200'000;

// The refusal names no count: the reader stops at the first entry past the
// limit, so how many more there are is never read, and a count the file
// states for itself may be a lie.
inline std::string too_long_list_text() {
  return fmt::format("列表过长：共超过 {} 项，最多读取 {} 项，请拆分成几个文件后再选择", kMaxListEntries,
                     kMaxListEntries);
}

// The entries of one list, counted as they are read, never taken from what
// an archive's end record or any other header says about them. A reader
// adds each entry as it meets it and stops at the first refusal, so nothing
// past the first entry over the limit is read.
class ListCount {
 public:
  // Counts `n` more entries; the refusal once the count passes the limit.
  [[nodiscard]] Status add(std::uint64_t n = 1) {
    counted_ = n > kMaxListEntries ? kMaxListEntries + 1 : counted_ + n;
    if (counted_ > kMaxListEntries) return Err(too_long_list_text());
    return {};
  }
  std::uint64_t counted() const { return counted_; }

 private:
  std::uint64_t counted_ = 0;
};

}  // namespace korval::tracks
