#include "platform/work_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "platform/os_error.h"

namespace fs = std::filesystem;

namespace korval::platform {
namespace {

struct Registry {
  std::mutex mu;
  std::set<fs::path> held;
  std::vector<std::function<void()>> sweeps;
};

// Never destroyed: the program's end may reach it after static objects went.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

void remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

Result<HeldWorkEntry> HeldWorkEntry::hold(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_failure(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return os_failure(e);
  }
  HeldWorkEntry entry;
  entry.path_ = path;
  entry.fd_ = fd;
  const std::lock_guard lock(registry().mu);
  registry().held.insert(path);
  return entry;
}

void HeldWorkEntry::release() {
  if (fd_ < 0) return;
  {
    const std::lock_guard lock(registry().mu);
    registry().held.erase(path_);
  }
  ::close(fd_);
  fd_ = -1;
}

HeldWorkEntry::~HeldWorkEntry() { release(); }

HeldWorkEntry::HeldWorkEntry(HeldWorkEntry&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

HeldWorkEntry& HeldWorkEntry::operator=(HeldWorkEntry&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void remove_held_work_entries() {
  const std::lock_guard lock(registry().mu);
  for (const fs::path& path : registry().held) remove_entry(path);
}

void remove_unheld_work_entries(const fs::path& folder, const std::function<bool(std::string_view)>& matches,
                                std::chrono::seconds young) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != ".." && matches(name)) names.emplace_back(name);
  }
  ::closedir(dir);

  const std::time_t now = std::time(nullptr);
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
    if (st.st_mtime + young.count() > now) continue;
    {
      const std::lock_guard lock(registry().mu);
      if (registry().held.count(path) != 0) continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // Held by a running program (this one or another): its work, not ours to touch.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) remove_entry(path);
    ::close(fd);
  }
}

void add_leftover_sweep(std::function<void()> sweep) {
  const std::lock_guard lock(registry().mu);
  registry().sweeps.push_back(std::move(sweep));
}

void run_leftover_sweeps() {
  std::vector<std::function<void()>> sweeps;
  {
    const std::lock_guard lock(registry().mu);
    sweeps = registry().sweeps;
  }
  for (const auto& sweep : sweeps) {
    try {
      sweep();
    } catch (...) {
      // A clean-up that fails leaves its files for the next one.
    }
  }
}

}  // namespace korval::platform
