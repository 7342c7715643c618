#include "platform/child_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/child_groups.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace korval::platform {
namespace {

// Everything the child needs, made before the fork: between fork and exec
// the child may only make system calls (another thread may hold the
// allocator's lock at the moment of the fork).
struct Prepared {
  std::string program;
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
  std::string cwd;
  int fds[3] = {-1, -1, -1};  // what becomes 0, 1 and 2
  int status_fd = -1;         // the exec's errno goes here; closed by a good exec
  std::optional<std::uint64_t> file_size_limit;
  std::vector<int> inherited_fds;
  pid_t parent = 0;
};

[[noreturn]] void fail_in_child(int status_fd, int err) {
  (void)!::write(status_fd, &err, sizeof err);
  _exit(127);
}

[[noreturn]] void in_child(const void* data) {
  const auto& p = *static_cast<const Prepared*>(data);
  ::setpgid(0, 0);
  // Handlers are this program's and mean nothing in the child; SIGPIPE,
  // which the program ignores, gets its usual meaning back. All signals are
  // still blocked here (the starting thread blocks them), so none can arrive
  // before this is done.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_DFL || (old.sa_handler == SIG_IGN && sig != SIGPIPE)) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  if (p.file_size_limit) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) fail_in_child(p.status_fd, errno);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, *p.file_size_limit);
    limit.rlim_max = limit.rlim_cur;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail_in_child(p.status_fd, errno);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, nullptr);
  }
  // The kernel ends the child when the thread that made it ends: that thread
  // lives as long as the program. If the program ended before this line,
  // the child was handed to another parent already and ends at once.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(p.status_fd, errno);
  if (::getppid() != p.parent) _exit(127);

  // Descriptors below 3 are moved out of the way first, so one dup2 never
  // replaces a descriptor another still has to be copied from.
  int from[3];
  for (int i = 0; i < 3; ++i) {
    from[i] = p.fds[i];
    if (from[i] >= 0 && from[i] < 3) {
      from[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, 3);
      if (from[i] < 0) fail_in_child(p.status_fd, errno);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (from[i] < 0) continue;
    if (::dup2(from[i], i) < 0) fail_in_child(p.status_fd, errno);
  }
  for (const int fd : p.inherited_fds) {
    if (fd < 3 || ::fcntl(fd, F_SETFD, 0) != 0) fail_in_child(p.status_fd, fd < 3 ? EBADF : errno);
  }
  if (!p.cwd.empty() && ::chdir(p.cwd.c_str()) != 0) fail_in_child(p.status_fd, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  fail_in_child(p.status_fd, errno);
}

// The one thread children are made from. Linux sends the parent-death
// signal when the thread that forked ends, not the process: a worker thread
// that started a long-lived child and then finished would take the child
// with it, so no worker thread forks.
class Starter {
 public:
  static Starter& instance() {
    // Never destroyed: children may be started until the process ends.
    static auto* starter = new Starter();
    return *starter;
  }

  // The child's id, or -1 with the fork's errno.
  std::pair<pid_t, int> fork(const Prepared& p) {
    Job job{&p};
    std::unique_lock lock(mu_);
    jobs_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.finished; });
    return {job.pid, job.err};
  }

 private:
  struct Job {
    const Prepared* prepared;
    bool finished = false;
    pid_t pid = -1;
    int err = 0;
  };

  Starter() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    // No handler of the program ever runs on this thread, nor in a child
    // before it has reset them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      const pid_t pid = fork_tracked_child(in_child, job->prepared);
      const int err = errno;
      lock.lock();
      job->pid = pid;
      job->err = pid < 0 ? err : 0;
      job->finished = true;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::deque<Job*> jobs_;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<pid_t> launch_child(const ChildLaunch& launch) {
  if (launch.argv.empty() || launch.argv[0].empty()) return os_failure(ENOENT);
  Prepared p;
  p.program = launch.argv[0];
  if (launch.search_path && p.program.find('/') == std::string::npos) {
    p.program = find_on_path(p.program).string();
    if (p.program.empty()) return os_failure(ENOENT);
  }
  p.argv_text = launch.argv;
  p.env_text = launch.env;
  p.argv = c_strings(p.argv_text);
  p.envp = c_strings(p.env_text);
  p.cwd = launch.cwd.string();
  p.file_size_limit = launch.file_size_limit;
  p.inherited_fds = launch.inherited_fds;

  Fd devnull;
  const int wanted[3] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] >= 0) {
      p.fds[i] = wanted[i];
      continue;
    }
    if (devnull.fd < 0) devnull.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull.fd < 0) return os_failure(errno);
    p.fds[i] = devnull.fd;
  }
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return os_failure(errno);
  Fd status_read{status[0]}, status_write{status[1]};
  p.status_fd = status[1];
  p.parent = ::getpid();

  const auto [pid, err] = Starter::instance().fork(p);
  if (pid < 0) return os_failure(err);
  ::close(status_write.fd);
  status_write.fd = -1;
  // The pipe closes when the exec succeeds; an errno arrives otherwise.
  int exec_errno = 0;
  ssize_t n = 0;
  while ((n = ::read(status_read.fd, &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    int ignored = 0;
    reap_tracked_child(pid, &ignored, 0);
    return os_failure(exec_errno);
  }
  return pid;
}

}  // namespace korval::platform
