#include "platform/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/os_error.h"

namespace korval::platform {
namespace {

DIR* stream(void* dir) { return static_cast<DIR*>(dir); }

}  // namespace

Result<FolderReader> FolderReader::from_fd(int fd) {
  if (fd < 0) return os_failure(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return os_failure(err);
  }
  return FolderReader(dir);
}

Result<FolderReader> FolderReader::open(const std::string& path) {
  return from_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Result<FolderReader> FolderReader::open_child(std::string_view name) const {
  const std::string child(name);
  return from_fd(
      ::openat(::dirfd(stream(dir_)), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<StampedEntry> FolderReader::next() {
  while (const dirent* e = ::readdir(stream(dir_))) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(stream(dir_)), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const EntryKind kind = S_ISREG(st.st_mode)   ? EntryKind::File
                           : S_ISDIR(st.st_mode) ? EntryKind::Folder
                                                 : EntryKind::Other;
    return StampedEntry{name, kind,
                        FileStamp{static_cast<std::uint64_t>(st.st_size),
                                  st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0}};
  }
  return std::nullopt;
}

FolderReader::FolderReader(FolderReader&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(stream(dir_));
    dir_ = std::exchange(other.dir_, nullptr);
  }
  return *this;
}

FolderReader::~FolderReader() {
  if (dir_ != nullptr) ::closedir(stream(dir_));
}

}  // namespace korval::platform
