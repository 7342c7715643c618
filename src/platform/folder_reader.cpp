/*
 * Reads a folder's entries in bulk through an open descriptor and looks up single entries relative
 * to it. read_folder_listing parses the kernel's records into a FolderListing; FolderReader owns a
 * descriptor, loads the whole listing on the first next() and then steps through it. open_folder
 * and open_child_folder give a descriptor or a negative errno, which from_fd turns into a Result.
 */
#include "platform/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/os_error.h"

namespace korval::platform {
namespace {

// One system call fills this much; a folder of ten thousand entries takes a
// handful of calls instead of one per 32 KiB (the C library's buffer).
constexpr std::size_t kListingBuffer = 256 * 1024;

// No value means the file system did not say, which makes read_folder_listing ask fstatat. Links,
// pipes and devices are known kinds and become Other.
std::optional<EntryKind> kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_UNKNOWN: return std::nullopt;
    default: return EntryKind::Other;
  }
}

}  // namespace

void FolderListing::sort_by_name(bool folders_last) {
  // Only the slots are reordered; the name bytes stay where they are, so each offset remains
  // right.
  const std::string& names = names_;
  std::sort(entries_.begin(), entries_.end(), [&](const Slot& a, const Slot& b) {
    // When exactly one of the two is a folder, the other goes first whatever the names: file "z"
    // comes before folder "a". Two of the same group fall through to the name comparison.
    if (folders_last && (a.kind == EntryKind::Folder) != (b.kind == EntryKind::Folder))
      return b.kind == EntryKind::Folder;
    return std::string_view(names).substr(a.offset, a.length) <
           std::string_view(names).substr(b.offset, b.length);
  });
}

Status read_folder_listing(int fd, FolderListing& out) {
  out.names_.clear();
  out.entries_.clear();
  // Shared by the calls of one thread: walks read folder after folder.
  thread_local std::unique_ptr<std::byte[]> buffer(new std::byte[kListingBuffer]);
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer.get(), kListingBuffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    // Zero bytes marks the end of the folder; until then each call continues where the last one
    // stopped.
    if (got == 0) return {};
    for (long pos = 0; pos < got;) {
      // The C library's dirent64 has the layout of the records getdents64 writes.
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + pos);
      // Records vary in length, so the step comes from the record itself. It is taken before the
      // continue statements below, which would otherwise loop on the same record.
      pos += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      auto kind = kind_of_type(e->d_type);
      if (!kind) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of_mode(st.st_mode);
      }
      // The offset is the length of names_ before this name is appended: "ab" then "cde" give
      // slots (0, 2) and (2, 3). Offsets survive the string's reallocation while it grows, where
      // views would not.
      out.entries_.push_back(
          {static_cast<std::uint32_t>(out.names_.size()), static_cast<std::uint32_t>(name.size()), *kind});
      out.names_.append(name);
    }
  }
}

std::optional<FileStamp> entry_stamp(int fd, std::string_view name) {
  // Names from a listing hold no NUL; a copy ends them for the system.
  char small[256];
  std::string large;
  const char* c_name = nullptr;
  // Strictly less, to leave room for the terminator: 255 bytes fit in the stack buffer, 256 go to
  // the heap string.
  if (name.size() < sizeof small) {
    std::memcpy(small, name.data(), name.size());
    small[name.size()] = '\0';
    c_name = small;
  } else {
    large.assign(name);
    c_name = large.c_str();
  }
  struct stat st {};
  if (::fstatat(fd, c_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // A modification time before 1970 is given as 0.
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0};
}

int open_child_folder(int fd, std::string_view name) {
  const std::string child(name);
  const int opened = ::openat(fd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return opened >= 0 ? opened : -errno;
}

Result<FolderReader> FolderReader::from_fd(int fd) {
  // Undoes the sign of the opening functions: -2 becomes errno 2.
  if (fd < 0) return os_failure(-fd);
  return FolderReader(fd);
}

int open_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

// The duplicate shares the read position with fd, so listing through one also moves the other.
int duplicate_folder(int fd) { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

void close_folder(int fd) {
  if (fd >= 0) ::close(fd);
}

Result<FolderReader> FolderReader::open(const std::string& path) { return from_fd(open_folder(path)); }

Result<FolderReader> FolderReader::open_child(std::string_view name) const {
  return from_fd(open_child_folder(fd_, name));
}

std::optional<ListedEntry> FolderReader::next() {
  if (!read_) {
    // Set before reading, so a folder that fails is not read again by later calls.
    read_ = true;
    (void)read_folder_listing(fd_, listing_);  // what was read before a failure is still given
  }
  if (next_ >= listing_.size()) return std::nullopt;
  return listing_[next_++];
}

// Leaves -1 in the source, so its destructor does not close the descriptor now owned here.
FolderReader::FolderReader(FolderReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      read_(other.read_),
      next_(other.next_),
      listing_(std::move(other.listing_)) {}

FolderReader& FolderReader::operator=(FolderReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    read_ = other.read_;
    next_ = other.next_;
    listing_ = std::move(other.listing_);
  }
  return *this;
}

FolderReader::~FolderReader() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace korval::platform
