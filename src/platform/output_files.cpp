#include "platform/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/directory.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace korval::platform {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kMaxUniqueNames = 10000;

// The process id in a temporary's name, 0 when there is none (a leftover of
// an older version) or it cannot be read.
long writer_of(const std::string& rest) {
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0) return 0;
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Renames without replacing: the kernel's own check where the file system
// has it, else a second name made exclusively and the first one dropped.
Result<bool> rename_if_free(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return os_failure(errno);
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return os_failure(errno);
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace

std::string input_file_argument(const fs::path& path) { return "file:" + path.string(); }

Result<std::string> output_file_argument(const fs::path& path) {
  if (!path.is_absolute()) return Err("输出路径必须是完整的绝对路径：" + path.string());
  return "file:" + path.string();
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<fs::path> resolve_write_target(const fs::path& path) {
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

std::string temp_name_prefix(const fs::path& target) { return "." + target.filename().string() + ".korval-"; }

void remove_abandoned_temps(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = temp_name_prefix(target);
  auto entries = list_folder(dir.string());
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (e.kind != EntryKind::File || e.name.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = writer_of(e.name.substr(prefix.size()));
    // A run of this process, or of another one still running, is still writing it.
    if (pid > 0 && (pid == static_cast<long>(::getpid()) || process_running(pid))) continue;
    (void)remove_file((dir / e.name).string());
  }
}

Result<StagedOutput> StagedOutput::begin(const fs::path& requested) {
  if (!requested.is_absolute()) return Err("输出路径必须是完整的绝对路径：" + requested.string());
  auto resolved = resolve_write_target(requested);
  if (!resolved) return resolved.err();
  return stage_beside(*resolved);
}

Result<StagedOutput> StagedOutput::begin_new(const fs::path& first_name) {
  if (!first_name.is_absolute()) return Err("输出路径必须是完整的绝对路径：" + first_name.string());
  return stage_beside(first_name);
}

Result<StagedOutput> StagedOutput::stage_beside(const fs::path& target) {
  remove_abandoned_temps(target);
  const std::string extension = target.extension().string();
  std::string tmpl =
      (target.parent_path() / (temp_name_prefix(target) + std::to_string(::getpid()) + "-XXXXXX" + extension))
          .string();
  const int fd = ::mkostemps(tmpl.data(), static_cast<int>(extension.size()), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  // Readable as the file it replaces; a new file gets the usual 0644.
  struct stat st {};
  ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  ::close(fd);
  return StagedOutput(target, fs::path(tmpl));
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}

StagedOutput& StagedOutput::operator=(StagedOutput&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

StagedOutput::~StagedOutput() { discard(); }

void StagedOutput::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status StagedOutput::replace_target() {
  if (temp_.empty()) return os_failure(ENOENT);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return os_failure(errno);
  temp_.clear();
  return {};
}

Result<bool> StagedOutput::place_if_free(const fs::path& path) {
  if (temp_.empty()) return os_failure(ENOENT);
  auto placed = rename_if_free(temp_, path);
  if (placed && *placed) temp_.clear();
  return placed;
}

Result<fs::path> create_unique_file(const fs::path& dir, const std::function<std::string(unsigned)>& name_for,
                                    unsigned permissions) {
  for (unsigned n = 1; n <= kMaxUniqueNames; ++n) {
    const fs::path path = dir / name_for(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return os_failure(errno);
  }
  return os_failure(EEXIST);
}

}  // namespace korval::platform
