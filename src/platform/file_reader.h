#pragma once
// Reading files: whole, or piece by piece at any offset (uploads, chunks,
// archives).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "base/result.h"

namespace korval::platform {

// One state of one file: the same file (device and inode) with the same
// size and modification time to the nanosecond. A write or a replacement in
// between gives another version; a new link to it does not.
struct FileVersion {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileVersion&) const = default;
};
// The version of the file at `path`, following links; none when it cannot be read.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

// An open regular file for reading. Failure texts are "{} (os error {})"; a
// folder is refused with the system's "Is a directory" text, a pipe, device
// or socket with special_file_text(). Opening never waits: a pipe nobody
// writes to would otherwise hold the calling thread for ever.
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  Status open(const std::filesystem::path& path);
  std::uint64_t size() const { return size_; }
  // The version of the open file now; none when its status cannot be read.
  std::optional<FileVersion> version() const;
  // Reads up to `count` bytes at `offset` into `buf`; how many were read,
  // 0 only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t count) const;
  // Reads exactly `count` bytes at `offset`; false when they do not all
  // lie in the file or cannot be read.
  bool read_exact(std::uint64_t offset, void* buf, std::size_t count) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Why a file of this kind is not read; empty for a regular file.
std::string refusal_for_mode(mode_t mode);
std::string special_file_text();
std::string file_too_large_text(std::uint64_t limit);

// The whole file's bytes. A file larger than `limit` bytes is refused
// before anything is read.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Fills `count` bytes at `offset` through `read_at(offset, buf, count)`,
// which may answer short; false past `size` or when a read fails or ends.
template <typename ReadAt>
bool read_exact_through(ReadAt&& read_at, std::uint64_t size, std::uint64_t offset, void* buf,
                        std::size_t count) {
  if (offset > size || count > size - offset) return false;
  auto* out = static_cast<char*>(buf);
  for (std::size_t done = 0; done < count;) {
    auto got = read_at(offset + done, out + done, count - done);
    if (!got || *got == 0) return false;
    done += *got;
  }
  return true;
}

}  // namespace korval::platform
