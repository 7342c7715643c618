#pragma once
// Files that replace other files: written to a temporary name in the same
// folder, flushed, then renamed over the old one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/output_files.h"

namespace korval::platform {

// Failure texts are "{} (os error {})". Only a regular file or a new name
// is replaced (a link is followed to its regular target); temporary files an
// earlier run left beside the target when it ended mid-write are removed
// first. The file keeps the group and mode of the one it replaces; a new one
// gets the mode the umask gives.
Status write_file_atomically(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);
inline Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  return write_file_atomically(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Writes a new file at `path` whole or not at all: the bytes go to a
// temporary name beside it and are linked in under `path` only when nothing
// has that name yet; an existing entry (a link included) fails with EEXIST
// and is left as it was.
Status write_new_file_atomically(const std::filesystem::path& path, const std::uint8_t* data,
                                 std::size_t size);

// The same replacement written piece by piece, for output too large to hold
// whole first: the pieces go to the temporary file as they come, and
// commit() flushes it and renames it over the target. A replacement dropped
// without commit() removes its temporary file and leaves the target as it was.
class FileReplacement {
 public:
  static Result<FileReplacement> open(const std::filesystem::path& path);
  Status append(std::string_view bytes);
  Status commit();

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

 private:
  FileReplacement(int fd, std::string temp, std::filesystem::path target, TemporaryRecord record)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), record_(std::move(record)) {}
  void discard();
  int fd_ = -1;
  std::string temp_;
  std::filesystem::path target_;
  // A run killed mid-write leaves this record, and a later start removes
  // the temporary it names (a sample index can be many megabytes).
  TemporaryRecord record_;
};

}  // namespace korval::platform
