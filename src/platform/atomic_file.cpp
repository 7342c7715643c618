#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/file_modes.h"
#include "platform/file_writer.h"
#include "platform/os_error.h"
#include "platform/output_files.h"

namespace korval::platform {
namespace fs = std::filesystem;

namespace {

// What the temporary's mode is taken from once it is renamed into place.
enum class Becomes { NewFile, Replacement };

// A new empty temporary file beside `path` with the mode it will have in
// place: its descriptor and name in `tmpl`, or the errno of the failure as a
// negative value.
int create_temp_beside(const fs::path& path, Becomes becomes, std::string& tmpl) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  remove_abandoned_temps(path);
  tmpl = (dir / (temp_name_prefix(path) + std::to_string(::getpid()) + "-XXXXXX")).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return -errno;
  if (becomes == Becomes::Replacement)
    give_mode_of_replaced(fd, path);
  else
    (void)::fchmod(fd, new_file_mode());
  return fd;
}

// The bytes in a new temporary file beside `path`, flushed; its name. It is
// recorded in `record` until the caller has placed or removed it.
Result<std::string> write_temp_beside(const fs::path& path, const std::uint8_t* data, std::size_t size,
                                      Becomes becomes, TemporaryRecord& record) {
  std::string tmpl;
  const int fd = create_temp_beside(path, becomes, tmpl);
  if (fd < 0) return os_failure(-fd);
  record = TemporaryRecord(tmpl);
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
  TemporaryRecord record;
  auto tmp = write_temp_beside(path, data, size, Becomes::NewFile, record);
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
  TemporaryRecord record;
  auto tmp = write_temp_beside(path, data, size, Becomes::Replacement, record);
  if (!tmp) return tmp.err();
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return os_failure(e);
  }
  return {};
}

Result<FileReplacement> FileReplacement::open(const std::filesystem::path& requested) {
  auto resolved = resolve_write_target(requested);
  if (!resolved) return resolved.err();
  std::string tmpl;
  const int fd = create_temp_beside(*resolved, Becomes::Replacement, tmpl);
  if (fd < 0) return os_failure(-fd);
  TemporaryRecord record(tmpl);
  return FileReplacement(fd, std::move(tmpl), std::move(*resolved), std::move(record));
}

Status FileReplacement::append(std::string_view bytes) {
  if (fd_ < 0) return os_failure(EBADF);
  if (!detail::write_all(fd_, bytes)) return os_failure(errno);
  return {};
}

Status FileReplacement::commit() {
  if (fd_ < 0) return os_failure(EBADF);
  const int fd = std::exchange(fd_, -1);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    record_.forget();
    return os_failure(e);
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    record_.forget();
    return os_failure(e);
  }
  temp_.clear();
  record_.forget();
  return {};
}

void FileReplacement::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  record_.forget();
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::exchange(other.temp_, {})),
      target_(std::move(other.target_)),
      record_(std::move(other.record_)) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::exchange(other.temp_, {});
    target_ = std::move(other.target_);
    record_ = std::move(other.record_);
  }
  return *this;
}

FileReplacement::~FileReplacement() { discard(); }

}  // namespace korval::platform
