#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace korval::platform {

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileReader::open(const std::filesystem::path& path) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return os_error_text(errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_error_text(errno);
  if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::string FileReader::read_at(std::uint64_t offset, char* buf, std::size_t count, std::size_t& got) const {
  ssize_t n;
  do {
    n = ::pread(fd_, buf, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    got = 0;
    return os_error_text(errno);
  }
  got = static_cast<std::size_t>(n);
  return {};
}

std::string read_whole_file(const std::filesystem::path& path, std::string& out) {
  FileReader file;
  if (auto err = file.open(path); !err.empty()) return err;
  out.reserve(out.size() + static_cast<std::size_t>(file.size()));
  char buf[65536];
  // Read to the end rather than to the size seen at opening: some files
  // (under /proc, for one) report no size.
  for (std::uint64_t offset = 0;;) {
    std::size_t got = 0;
    if (auto err = file.read_at(offset, buf, sizeof buf, got); !err.empty()) return err;
    if (got == 0) return {};
    out.append(buf, got);
    offset += got;
  }
}

}  // namespace korval::platform
