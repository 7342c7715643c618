#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace korval::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t whole_pages(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* map_large(std::size_t bytes) {
  const std::size_t length = whole_pages(bytes == 0 ? 1 : bytes);
  // One huge page more than needed, so that a boundary lies inside; the
  // ends around it are given back at once.
  void* mapping =
      ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t start = (base + kHugePage - 1) & ~(kHugePage - 1);
  if (start > base) ::munmap(mapping, start - base);
  const std::uintptr_t end = base + length + kHugePage;
  if (end > start + length) ::munmap(reinterpret_cast<void*>(start + length), end - (start + length));
  // Only a hint: without huge pages the memory is the same, only slower.
  (void)::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void reserve_large(std::string& text, std::size_t capacity) {
  text.reserve(capacity);
  if (text.capacity() < kLargeFrom) return;
  // Only whole pages inside the text's own memory: the C library keeps its
  // bookkeeping just before it.
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(kPage - 1);
  if (end <= begin) return;
  // Both are hints: memory already in use is left as it is, and on a system
  // without them the pages are mapped as they are written.
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void unmap_large(void* memory, std::size_t bytes) {
  if (memory != nullptr) ::munmap(memory, whole_pages(bytes == 0 ? 1 : bytes));
}

LargeBuffer::LargeBuffer(std::size_t size) : size_(size) {
  if (size == 0) return;
  data_ = static_cast<char*>(map_large(size));
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    unmap_large(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

LargeBuffer::~LargeBuffer() { unmap_large(data_, size_); }

}  // namespace korval::platform
