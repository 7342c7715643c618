#include "platform/child_groups.h"

#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace korval::platform {
namespace {

std::mutex& groups_lock() {
  static std::mutex lock;
  return lock;
}

// Never destroyed: children may be ended from an exit handler after static
// objects have gone.
std::set<pid_t>& groups() {
  static auto* live = new std::set<pid_t>();
  return *live;
}

// Set for good once the program has begun to end.
bool g_ending = false;

}  // namespace

pid_t fork_tracked_child(void (*in_child)(const void*), const void* data) {
  const std::lock_guard lock(groups_lock());
  if (g_ending) {
    errno = ECANCELED;
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) in_child(data);
  if (pid > 0) groups().insert(pid);
  return pid;
}

pid_t reap_tracked_child(pid_t pid, int* status, int options) {
  // Wait for the end without reaping: until it is reaped, the id (and the
  // group's id) cannot belong to anyone else, so it stays tracked until then.
  siginfo_t info{};
  const int wait_flags = WEXITED | WNOWAIT | (options & WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, wait_flags) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    const std::lock_guard lock(groups_lock());
    groups().erase(pid);
    errno = e;
    return -1;
  }
  if (info.si_pid == 0) return 0;  // WNOHANG and still running
  const std::lock_guard lock(groups_lock());
  groups().erase(pid);
  pid_t r = 0;
  while ((r = ::waitpid(pid, status, 0)) < 0 && errno == EINTR) {
  }
  return r;
}

void end_child_groups() {
  const std::lock_guard lock(groups_lock());
  g_ending = true;
  for (const pid_t pid : groups()) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

}  // namespace korval::platform
