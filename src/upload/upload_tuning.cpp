/*
 * Keeps the upload timings in three process-wide atomics, seeded from the defaults of
 * UploadTuning, so a setter on one thread and readers on others need no lock. Each value is stored
 * and loaded separately, not the three as one unit.
 */
#include "upload/upload_tuning.h"

#include <atomic>
#include <cstdint>

namespace korval::upload {
namespace {
std::atomic<std::int64_t> g_stall_ms{UploadTuning{}.stall_window.count()};
std::atomic<std::int64_t> g_first_wait_ms{UploadTuning{}.first_retry_wait.count()};
std::atomic<std::int64_t> g_second_wait_ms{UploadTuning{}.second_retry_wait.count()};
}  // namespace

UploadTuning upload_tuning() {
  return {std::chrono::milliseconds(g_stall_ms.load()), std::chrono::milliseconds(g_first_wait_ms.load()),
          std::chrono::milliseconds(g_second_wait_ms.load())};
}

void set_upload_tuning(const UploadTuning& tuning) {
  g_stall_ms = tuning.stall_window.count();
  g_first_wait_ms = tuning.first_retry_wait.count();
  g_second_wait_ms = tuning.second_retry_wait.count();
}

}  // namespace korval::upload
