// The footage index's reading of ffmpeg's probe output (its standard error,
// made valid UTF-8 first as the index does): a length read is a finite
// number of seconds that is not negative, and the frame plan for it keeps
// its bounds.
#include <cmath>

#include "base/utf8.h"
#include "fuzz_support.h"
#include "lyric_video/footage_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lv = korval::lyric_video;
  using korval::fuzz::require;
  auto duration = lv::parse_ffmpeg_duration(korval::to_valid_utf8(korval::fuzz::text_of(data, size)));
  if (!duration) return 0;
  require(std::isfinite(*duration) && *duration >= 0, "a length is finite and not negative");
  const lv::FramePlan plan = lv::plan_frames(*duration);
  require(plan.count >= 16 && plan.count <= 400, "16 to 400 frames");
  require(std::isfinite(plan.interval) && plan.interval >= 0.45, "frames at least 0.45 s apart");
  return 0;
}
