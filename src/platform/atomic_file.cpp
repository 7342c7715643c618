#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/file_writer.h"
#include "platform/os_error.h"
#include "platform/output_files.h"

namespace korval::platform {
namespace fs = std::filesystem;

namespace {

// The bytes in a new temporary file beside `path`, flushed; its name.
Result<std::string> write_temp_beside(const fs::path& path, const std::uint8_t* data, std::size_t size,
                                      mode_t mode) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  remove_abandoned_temps(path);
  std::string tmpl = (dir / (temp_name_prefix(path) + std::to_string(::getpid()) + "-XXXXXX")).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return os_failure(errno);
  fchmod(fd, mode);
  if (!detail::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size))) {
    int e = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return os_failure(e);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return os_failure(e);
  }
  return tmpl;
}

}  // namespace

Status write_new_file_atomically(const std::filesystem::path& path, const std::uint8_t* data,
                                 std::size_t size) {
  auto tmp = write_temp_beside(path, data, size, 0644);
  if (!tmp) return tmp.err();
  // link() never replaces: of two writers that chose the same name, one wins
  // and the other learns that the name is taken.
  const int linked = ::link(tmp->c_str(), path.c_str());
  const int e = errno;
  ::unlink(tmp->c_str());
  if (linked != 0) return os_failure(e);
  return {};
}

Status write_file_atomically(const std::filesystem::path& requested, const std::uint8_t* data,
                             std::size_t size) {
  auto resolved = resolve_write_target(requested);
  if (!resolved) return resolved.err();
  const fs::path& path = *resolved;
  // Keep the mode of the file being replaced; a new file gets the usual 0644.
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  auto tmp = write_temp_beside(path, data, size, mode);
  if (!tmp) return tmp.err();
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return os_failure(e);
  }
  return {};
}

}  // namespace korval::platform
