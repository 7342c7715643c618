/*
 * Wraps one POSIX descriptor for writing and builds two whole-file operations on it. A FileWriter
 * goes through open, any number of writes, optionally set_permissions, then finish, which reports
 * errors from flushing and closing; the destructor closes silently. copy_to_new_file and
 * append_to_file run that sequence and return the first failure they meet.
 */
#include "platform/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_reader.h"
#include "platform/os_error.h"

namespace korval::platform {

namespace detail {
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A short write drops only the bytes the system took: if 4 of 10 were written, the next round
    // sends the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace detail

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::open(const std::filesystem::path& path, WriteMode mode, unsigned permissions) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  switch (mode) {
    case WriteMode::Replace: flags |= O_TRUNC; break;
    case WriteMode::CreateNew: flags |= O_EXCL; break;
    case WriteMode::Append: flags |= O_APPEND; break;
  }
  fd_ = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  if (fd_ < 0) return os_failure(errno);
  return {};
}

Status FileWriter::write(std::string_view bytes) {
  if (!detail::write_all(fd_, bytes)) return os_failure(errno);
  return {};
}

Status FileWriter::set_permissions(unsigned permissions) {
  if (::fchmod(fd_, static_cast<mode_t>(permissions)) != 0) return os_failure(errno);
  return {};
}

Status FileWriter::finish(bool sync) {
  if (fd_ < 0) return {};
  Status result;
  if (sync && ::fsync(fd_) != 0) result = os_failure(errno);
  // Runs even after a failed fsync, so the descriptor is given back; the fsync error is kept over
  // one from close.
  if (::close(fd_) != 0 && result) result = os_failure(errno);
  fd_ = -1;
  return result;
}

Status copy_to_new_file(const std::filesystem::path& src, const std::filesystem::path& dest,
                        unsigned permissions) {
  FileReader in;
  if (auto opened = in.open(src); !opened) return opened;
  FileWriter out;
  // Owner-only until the content is complete; the requested bits are set at the end.
  if (auto created = out.open(dest, WriteMode::CreateNew, 0600); !created) return created;
  Status result;
  char buf[64 * 1024];
  for (std::uint64_t offset = 0; result;) {
    auto got = in.read_at(offset, buf, sizeof buf);
    if (!got) {
      result = got.err();
      break;
    }
    if (*got == 0) break;
    result = out.write(std::string_view(buf, *got));
    offset += *got;
  }
  if (result) result = out.set_permissions(permissions);
  // Flushes only when all went well so far, but closes either way. An earlier error is not
  // replaced by one from closing.
  if (auto finished = out.finish(result.has_value()); result && !finished) result = finished;
  // Reached only once this call has created dest, so an entry that made CreateNew fail is not
  // removed.
  if (!result) ::unlink(dest.c_str());
  return result;
}

Status append_to_file(const std::filesystem::path& path, std::string_view text) {
  FileWriter log;
  if (auto opened = log.open(path, WriteMode::Append, 0600); !opened) return opened;
  auto written = log.write(text);
  auto closed = log.finish(false);
  return !written ? written : closed;
}

}  // namespace korval::platform
