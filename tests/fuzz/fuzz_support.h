#pragma once
// What the harnesses share: a failed check ends the run the way a crash
// does, so libFuzzer keeps the input; readers of files get the input as a
// file that lives in memory only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace korval::fuzz {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first byte picks a variant of the check; the rest is the input.
struct Split {
  std::uint8_t selector = 0;
  std::string_view rest;
};
inline Split split_first(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  return {data[0], text_of(data + 1, size - 1)};
}

// A file with the given bytes, kept in memory (memfd) and reached through
// /proc/self/fd: each run costs no disk write and leaves nothing behind.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();
  std::filesystem::path path() const;

 private:
  int fd_ = -1;
};

}  // namespace korval::fuzz
