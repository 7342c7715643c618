#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/large_buffer.h"
#include "platform/os_error.h"

namespace korval::platform {

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

FileVersion version_of(const struct stat& st) {
  auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim)};
}

}  // namespace

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return version_of(st);
}

std::optional<FileVersion> FileReader::version() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return version_of(st);
}

std::string special_file_text() { return "不是普通文件（管道、设备或其他特殊文件），无法读取"; }

std::string file_too_large_text(std::uint64_t limit) {
  return fmt::format("文件过大，超过 {} MB 的读取上限", limit / (1024 * 1024));
}

std::string refusal_for_mode(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  return special_file_text();
}

Status FileReader::open(const std::filesystem::path& path) {
  // Non-blocking, so a pipe answers at once and is refused by its kind below.
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_failure(errno);
  if (auto refusal = refusal_for_mode(st.st_mode); !refusal.empty()) return Err(std::move(refusal));
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure(errno);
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
  return read_exact_through(
      [this](std::uint64_t at, char* out, std::size_t n) { return read_at(at, out, n); }, size_, offset, buf,
      count);
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  FileReader file;
  if (auto opened = file.open(path); !opened) return opened.err();
  if (file.size() > limit) return Err(file_too_large_text(limit));
  std::string out;
  // Memory for a large file may be fresh pages (a mapping of its own, or
  // arena memory given back after an earlier answer; memory_policy): mapped
  // in one call rather than a fault per page.
  reserve_large(out, static_cast<std::size_t>(file.size()));
  char buf[65536];
  // Read to the end rather than to the size seen at opening: some files
  // (under /proc, for one) report no size.
  for (std::uint64_t offset = 0;;) {
    auto got = file.read_at(offset, buf, sizeof buf);
    if (!got) return got.err();
    if (*got == 0) return out;
    // A file that grows while it is read is held to the same limit.
    if (*got > limit - offset) return Err(file_too_large_text(limit));
    out.append(buf, *got);
    offset += *got;
  }
}

}  // namespace korval::platform
