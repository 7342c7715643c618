#pragma once
// How long a track list read from an archive or a text file may be.
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace korval::tracks {

// The page takes the whole list in one answer and shows every track for
// editing by hand: a list of a million tracks took it seconds to take in,
// with the window still, and hundreds of megabytes to hold. An archive
// with more entries than this is refused before its directory is read; a
// text file with more lines after it is read.
inline constexpr std::uint64_t kMaxListEntries = 200'000;

inline std::string too_long_list_text(std::uint64_t entries) {
  return fmt::format("列表过长：共 {} 项，最多读取 {} 项，请拆分成几个文件后再选择", entries,
                     kMaxListEntries);
}

}  // namespace korval::tracks
