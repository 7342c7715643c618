#include "platform/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace korval::platform {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileWriter::open(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  return fd_ < 0 ? os_error_text(errno) : std::string{};
}

std::string FileWriter::write(std::string_view bytes) {
  return write_all(fd_, bytes) ? std::string{} : os_error_text(errno);
}

std::string FileWriter::finish(bool sync) {
  if (fd_ < 0) return {};
  std::string error;
  if (sync && ::fsync(fd_) != 0) error = os_error_text(errno);
  if (::close(fd_) != 0 && error.empty()) error = os_error_text(errno);
  fd_ = -1;
  return error;
}

}  // namespace korval::platform
