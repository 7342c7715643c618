/*
 * Builds the progress record of a download and sends it to the page, swallowing standard
 * exceptions on the way.
 */
#include "update/update_progress.h"

#include <algorithm>

namespace korval::update {

OJson update_progress_json(std::uint64_t downloaded, std::uint64_t total) {
  // Stays 0 for an unknown total, which avoids dividing by zero; 50 of 200 gives 25, and 300 of
  // 200 is held at 100.
  double percent = 0.0;
  if (total != 0)
    percent = std::min(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0, 100.0);
  OJson j = OJson::object();
  j["downloaded"] = downloaded;
  j["total"] = total;
  j["percent"] = percent;
  return j;
}

void emit_update_progress(const CommandContext& ctx, std::uint64_t downloaded, std::uint64_t total) {
  try {
    ctx.emit(kUpdateProgressEvent, update_progress_json(downloaded, total));
  } catch (const std::exception&) {
    // A page that cannot be told does not stop the download.
  }
}

}  // namespace korval::update
