#pragma once
// The millisecond clock that names the export's temporary files.
#include <chrono>

namespace korval::lyric_video {

// Unix time in milliseconds; 0 when the clock reads before 1970.
inline long long unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

}  // namespace korval::lyric_video
