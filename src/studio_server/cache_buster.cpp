/*
 * Stamps a URL with the system clock's time as one more query parameter.
 */
#include "studio_server/cache_buster.h"

#include <chrono>

#include <fmt/format.h>

namespace korval::studio_server {

std::string with_cache_buster(std::string_view url) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const char separator = url.find('?') == std::string_view::npos ? '?' : '&';
  // A clock set before 1970 gives a negative count, written as 0.
  return fmt::format("{}{}_={}", url, separator, ms < 0 ? 0 : ms);
}

}  // namespace korval::studio_server
