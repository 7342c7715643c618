#include "tracks/zip_read_cache.h"

#include <algorithm>
#include <cstring>

namespace korval::tracks {
namespace {

// A read that misses starts with one page; each further miss just past the
// window doubles it up to the largest, so the scattered local headers of an
// archive of large files read a page each, while a directory read in pieces
// and the headers of many small entries soon come in large runs.
constexpr std::size_t kFirstWindow = 4096;
constexpr std::size_t kLargestWindow = 256 * 1024;

}  // namespace

Result<std::size_t> ZipReadCache::read_at(std::uint64_t offset, char* buf, std::size_t count) {
  if (count == 0) return std::size_t{0};
  if (offset < start_ || offset >= start_ + filled_) {
    if (count >= kLargestWindow) return file_.read_at(offset, buf, count);
    // Forward by less than a window from the last one: the reads run on.
    const bool running_on =
        filled_ > 0 && offset >= start_ + filled_ && offset - (start_ + filled_) < window_;
    window_ = running_on ? std::min(window_ * 2, kLargestWindow) : kFirstWindow;
    if (!buffer_) buffer_.reset(new char[kLargestWindow]);
    filled_ = 0;
    auto got = file_.read_at(offset, buffer_.get(), std::max(window_, count));
    if (!got) return got;
    start_ = offset;
    filled_ = *got;
    if (filled_ == 0) return std::size_t{0};
  }
  const std::size_t at = static_cast<std::size_t>(offset - start_);
  const std::size_t n = std::min(count, filled_ - at);
  std::memcpy(buf, buffer_.get() + at, n);
  return n;
}

bool ZipReadCache::read_exact(std::uint64_t offset, void* buf, std::size_t count) {
  return platform::read_exact_through(
      [this](std::uint64_t at, char* out, std::size_t n) { return read_at(at, out, n); }, size(), offset, buf,
      count);
}

}  // namespace korval::tracks
