#pragma once
// Small reads of an archive served from one buffer. libzip reads the central
// directory in pieces of a few dozen bytes and every local header on its
// own; through this cache a sequential run of them costs one system call per
// window, and the window grows while the reads stay sequential, so an archive
// of many small entries is listed in a few hundred calls, not tens of
// thousands.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/file_reader.h"

namespace korval::tracks {

class ZipReadCache {
 public:
  explicit ZipReadCache(const platform::FileReader& file) : file_(file) {}

  std::uint64_t size() const { return file_.size(); }
  // As FileReader::read_at: how many bytes were read, 0 only at the end of
  // the file; a failure leaves the system's error number in errno.
  Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t count);
  // As FileReader::read_exact.
  bool read_exact(std::uint64_t offset, void* buf, std::size_t count);

 private:
  const platform::FileReader& file_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t start_ = 0;  // the file offset of buffer_[0]
  std::size_t filled_ = 0;
  std::size_t window_ = 0;
};

}  // namespace korval::tracks
