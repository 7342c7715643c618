#pragma once
// Reading files: whole, or piece by piece at any offset (uploads, chunks).
#include <cstdint>
#include <filesystem>
#include <string>

namespace korval::platform {

// An open file for reading. Failure texts are "{} (os error {})"; a folder
// is refused with the system's "Is a directory" text.
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  std::string open(const std::filesystem::path& path);
  std::uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset` into `buf`; `got` is 0 only at
  // the end of the file.
  std::string read_at(std::uint64_t offset, char* buf, std::size_t count, std::size_t& got) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The whole file's bytes; empty on success, else the failure text.
std::string read_whole_file(const std::filesystem::path& path, std::string& out);

}  // namespace korval::platform
