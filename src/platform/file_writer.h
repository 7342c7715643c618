#pragma once
// Writing files piece by piece (downloads, unpacked archives, copies, logs).
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace korval::platform {

// How a file is opened for writing; never through a symbolic link (a link
// planted in a shared folder must not redirect the write).
enum class WriteMode {
  Replace,    // create, or empty an existing file
  CreateNew,  // create; an existing entry is a failure
  Append,     // create, or add to the end of an existing file
};

// A file being written as its bytes arrive. Failure texts are "{} (os error {})".
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  // `permissions` apply to a file this call creates.
  Status open(const std::filesystem::path& path, WriteMode mode = WriteMode::Replace,
              unsigned permissions = 0644);
  Status write(std::string_view bytes);
  // Sets the permission bits whatever the process's file mode mask took away.
  Status set_permissions(unsigned permissions);
  // Flushes to disk when asked, then closes.
  Status finish(bool sync);
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Copies the bytes of `src` into a new file `dest` (an existing entry is a
// failure) with the given permission bits, flushed to disk. A failed copy
// leaves no file at `dest`.
Status copy_to_new_file(const std::filesystem::path& src, const std::filesystem::path& dest,
                        unsigned permissions);
// Adds the text at the end of the file, creating it readable by its owner only.
Status append_to_file(const std::filesystem::path& path, std::string_view text);

namespace detail {
// Retries short and interrupted writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);
}  // namespace detail

}  // namespace korval::platform
