/*
 * Marks files and folders as in use and clears away those whose run has ended. A held entry pairs
 * an exclusive lock on an open descriptor with its path in a process-wide set: hold() takes the
 * lock and then adds the path, release() takes the path out and then closes the descriptor.
 * PrivateWorkFolder makes a folder, holds it at once and removes it before letting go. A sweep
 * filters names by owner, kind, age and writer, and removes what it can lock itself. One mutex
 * guards both the set and the list of sweeps.
 */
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
#include "platform/process.h"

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
  // With an error code a failed removal does not throw, which matters because the destructor of
  // PrivateWorkFolder comes through here.
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

Result<HeldWorkEntry> HeldWorkEntry::hold(const fs::path& path) {
  // Read access is enough for flock and works for folders too. O_NOFOLLOW refuses a link,
  // O_NONBLOCK keeps a FIFO from blocking the open, and O_CLOEXEC stops a started program from
  // inheriting the descriptor and keeping the lock alive after this process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_failure(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return os_failure(e);
  }
  // The entry owns the descriptor before the insert, so an exception there still closes it. The
  // guard is declared later and unlocks first, so release() can take the mutex again.
  HeldWorkEntry entry;
  entry.path_ = path;
  entry.fd_ = fd;
  const std::lock_guard lock(registry().mu);
  registry().held.insert(path);
  return entry;
}

void HeldWorkEntry::release() {
  if (fd_ < 0) {
    path_.clear();
    return;
  }
  {
    // Erased before the lock drops: whoever has the mutex can rely on a path in the set still
    // being locked.
    const std::lock_guard lock(registry().mu);
    registry().held.erase(path_);
  }
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

HeldWorkEntry::~HeldWorkEntry() { release(); }

// The set knows paths, not objects, so a move leaves it alone. The source must lose its
// descriptor, or its destructor would close the one handed over.
HeldWorkEntry::HeldWorkEntry(HeldWorkEntry&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

HeldWorkEntry& HeldWorkEntry::operator=(HeldWorkEntry&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

void remove_held_work_entries() {
  const std::lock_guard lock(registry().mu);
  for (const fs::path& path : registry().held) remove_entry(path);
}

long process_id_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  long pid = 0;
  std::size_t i = 0;
  // The bound is tested before each digit: 99999999 still takes a ninth, giving at most 999999999,
  // which fits a 32-bit long. A further digit stops the loop, is not "-", and the answer is 0.
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000; ++i)
    pid = pid * 10 + (name[i] - '0');
  if (i == 0 || i >= name.size() || name[i] != '-') return 0;
  return pid;
}

Result<PrivateWorkFolder> PrivateWorkFolder::make(const fs::path& parent, const std::string& prefix) {
  // mkdtemp fills in the six X in place, so afterwards this string is the folder's real name.
  std::string tmpl = (parent / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return os_failure(errno);
  auto held = HeldWorkEntry::hold(tmpl);
  if (!held) {
    remove_entry(tmpl);
    return held.err();
  }
  return PrivateWorkFolder(std::move(*held));
}

void PrivateWorkFolder::remove() {
  // Removed while still held, so no sweep of another run takes it first.
  if (!held_.path().empty()) remove_entry(held_.path());
  held_ = HeldWorkEntry();
}

PrivateWorkFolder::~PrivateWorkFolder() { remove(); }

PrivateWorkFolder& PrivateWorkFolder::operator=(PrivateWorkFolder&& other) noexcept {
  if (this != &other) {
    remove();
    held_ = std::move(other.held_);
  }
  return *this;
}

void remove_work_folders_of_ended_runs(const fs::path& parent, const std::string& prefix) {
  // Only names of the form made above, "{prefix}{pid}-XXXXXX": a folder of
  // another form that happens to share the prefix is not the program's.
  const auto made_here = [&](std::string_view name) {
    const long pid = process_id_after(name, prefix);
    // The 7 is the "-" and six characters from mkdtemp: "korval-edit-1234-Ab12Cd" has 12 + 4 + 7 =
    // 23.
    return pid > 0 && name.size() == prefix.size() + std::to_string(pid).size() + 7;
  };
  remove_unheld_work_entries(parent, made_here, std::chrono::seconds(5),
                             [&](std::string_view name) { return process_id_after(name, prefix); });
}

void remove_unheld_work_entries(const fs::path& folder, const std::function<bool(std::string_view)>& matches,
                                std::chrono::seconds young, const WriterOfName& writer) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Names are gathered first, so nothing is removed from the folder while readdir walks it.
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
    // lstat looks at a link itself, not its target, so the kind test below drops links.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (st.st_uid != ::geteuid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
    const long pid = writer ? writer(name) : 0;
    const bool writer_ended = pid > 0 && pid != static_cast<long>(::getpid()) && !process_running(pid);
    // With 5 seconds, an entry changed at 100 is left alone at 104 and considered from 105 on. An
    // ended writer skips this wait.
    if (!writer_ended && st.st_mtime + young.count() > now) continue;
    {
      const std::lock_guard lock(registry().mu);
      // Paths compare as text here. An entry held under another spelling is still caught by the
      // lock below, because flock conflicts between separate opens even within one process.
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
    // Copied so the sweeps run without the mutex: one that calls remove_unheld_work_entries locks
    // it again and would otherwise deadlock.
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
