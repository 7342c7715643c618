#pragma once
// A buffer of many megabytes that is filled once and read through, such as a
// whole index file. It is mapped in pieces of 2 MiB (huge pages) where the
// system gives them: in a virtual machine each page first touched costs a
// trip to the host, and 4 KiB pages made reading a fresh copy of a 24 MB file
// several times slower than reading it again.
#include <cstddef>

namespace korval::platform {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // `size` bytes, left uninitialised (zero-filled by the system); throws
  // std::bad_alloc when the memory cannot be had.
  explicit LargeBuffer(std::size_t size);
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release();
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace korval::platform
