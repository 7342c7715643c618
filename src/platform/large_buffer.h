#pragma once
// Memory of many megabytes that is filled once and read through, such as a
// whole index file and the tables made from it. It is mapped in pieces of
// 2 MiB (huge pages) where the system gives them: in a virtual machine each
// page first touched costs a trip to the host, and with 4 KiB pages copying a
// 24 MB file into fresh memory and reading it once cost several times more
// than reading it again.
#include <cstddef>
#include <memory>
#include <new>
#include <string>

namespace korval::platform {

// Memory for `bytes` (at least one), zero-filled by the system, on a 2 MiB
// boundary; std::bad_alloc when it cannot be had. Given back with
// unmap_large() and the same `bytes`.
void* map_large(std::size_t bytes);
void unmap_large(void* memory, std::size_t bytes);

// Below this the C library's memory serves as well.
inline constexpr std::size_t kLargeFrom = std::size_t{1} << 20;

// Makes room for `capacity` bytes in `text`, which is about to be filled
// through: room of kLargeFrom or more asks for huge pages, and those of its
// pages the system has not yet given (fresh memory, or memory given back
// after an earlier answer) are mapped at once, in one call, rather than one
// fault per page as they are first written. The text keeps what it holds.
void reserve_large(std::string& text, std::size_t capacity);

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // `size` bytes, zero-filled.
  explicit LargeBuffer(std::size_t size);
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// For containers that grow large (tables of many records): blocks of
// kLargeFrom or more come from map_large().
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeFrom) return static_cast<T*>(map_large(bytes));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeFrom) {
      unmap_large(p, bytes);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

}  // namespace korval::platform
