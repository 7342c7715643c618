#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/directory.h"
#include "platform/file_writer.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace korval::platform {
namespace {

namespace fs = std::filesystem;

// The temporary files of one target: ".{name}.korval-{pid}-XXXXXX". The
// process id tells a file left by a run that ended mid-write from one being
// written right now.
std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + ".korval-"; }

// Removes the temporary files a crashed run left beside `target`; they can
// be as large as the file itself and nobody else would ever remove them.
void remove_abandoned_temps(const fs::path& dir, const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  auto entries = list_folder(dir.string());
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (e.kind != EntryKind::File || e.name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = e.name.substr(prefix.size());
    const auto dash = rest.find('-');
    long pid = 0;
    if (dash != std::string::npos) {
      try {
        pid = std::stol(rest.substr(0, dash));
      } catch (const std::exception&) {
        pid = 0;
      }
    }
    // Without a process id it is a leftover of an older version.
    if (pid > 0 && (pid == static_cast<long>(::getpid()) || process_running(pid))) continue;
    (void)remove_file((dir / e.name).string());
  }
}

// The file a write lands in: the target itself, or where its link points.
// Only a regular file or a new name is written; a pipe or device would be
// replaced by a plain file, and a link by a copy beside it.
Result<fs::path> resolve_target(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_failure(errno);
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0) return os_failure(ENOENT);  // a dangling link
    return path;
  }
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return Err("目标不是普通文件（管道、设备或其他特殊文件），无法写入");
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path target = fs::canonical(path, ec);
  if (ec) return os_failure(ec);
  return target;
}

}  // namespace

namespace {

// The bytes in a new temporary file beside `path`, flushed; its name.
Result<std::string> write_temp_beside(const fs::path& path, const std::uint8_t* data, std::size_t size,
                                      mode_t mode) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  remove_abandoned_temps(dir, path);
  std::string tmpl = (dir / (temp_prefix(path) + std::to_string(::getpid()) + "-XXXXXX")).string();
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
  auto resolved = resolve_target(requested);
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
