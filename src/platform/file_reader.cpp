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

Status FileReader::open(const std::filesystem::path& path) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

Result<std::size_t> FileReader::read_at(std::uint64_t offset, char* buf, std::size_t count) const {
  ssize_t n;
  do {
    n = ::pread(fd_, buf, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_failure(errno);
  return static_cast<std::size_t>(n);
}

bool FileReader::read_exact(std::uint64_t offset, void* buf, std::size_t count) const {
  if (offset > size_ || count > size_ - offset) return false;
  auto* out = static_cast<char*>(buf);
  for (std::size_t done = 0; done < count;) {
    auto got = read_at(offset + done, out + done, count - done);
    if (!got || *got == 0) return false;
    done += *got;
  }
  return true;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileReader file;
  if (auto opened = file.open(path); !opened) return opened.err();
  std::string out;
  out.reserve(static_cast<std::size_t>(file.size()));
  char buf[65536];
  // Read to the end rather than to the size seen at opening: some files
  // (under /proc, for one) report no size.
  for (std::uint64_t offset = 0;;) {
    auto got = file.read_at(offset, buf, sizeof buf);
    if (!got) return got.err();
    if (*got == 0) return out;
    out.append(buf, *got);
    offset += *got;
  }
}

}  // namespace korval::platform
