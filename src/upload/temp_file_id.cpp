/*
 * Makes upload ids from a prefix and a clock reading, which can be passed in to get a repeatable
 * id.
 */
#include "upload/temp_file_id.h"

#include <fmt/format.h>

namespace korval::upload {

std::string temp_file_id(std::string_view prefix, std::chrono::system_clock::time_point now) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  if (since.count() < 0) since = std::chrono::nanoseconds(0);
  // 1.5 seconds after the epoch gives "0000000000001" and "500000000", joined without a separator.
  const long long secs = since.count() / 1'000'000'000;
  const long long nanos = since.count() % 1'000'000'000;
  return fmt::format("{}-{:013}{:09}", prefix, secs, nanos);
}

std::string temp_file_id(std::string_view prefix) {
  return temp_file_id(prefix, std::chrono::system_clock::now());
}

}  // namespace korval::upload
