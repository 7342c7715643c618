#pragma once
// Writing files piece by piece (downloads, unpacked archives).
#include <filesystem>
#include <string>
#include <string_view>

namespace korval::platform {

// Retries short and interrupted writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

// A file being written as its bytes arrive. Failure texts are "{} (os error {})".
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // Creates or empties the file, never through a symbolic link (a link
  // planted in a shared folder must not redirect the write).
  std::string open(const std::filesystem::path& path);
  std::string write(std::string_view bytes);
  // Flushes to disk when asked, then closes.
  std::string finish(bool sync);
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace korval::platform
