#pragma once
// Time settings of the uploads. The program's values are compiled in; tests
// shorten them so waits and time-outs can be shown in milliseconds.
#include <chrono>

namespace korval::upload {

struct UploadTuning {
  // A request that carries a file fails once nothing has moved this long.
  std::chrono::milliseconds stall_window{30000};
  // Waits after the first and the second failed attempt of a chunk.
  std::chrono::milliseconds first_retry_wait{1000};
  std::chrono::milliseconds second_retry_wait{2000};
};

UploadTuning upload_tuning();
void set_upload_tuning(const UploadTuning& tuning);
inline std::chrono::milliseconds upload_stall_window() { return upload_tuning().stall_window; }

}  // namespace korval::upload
