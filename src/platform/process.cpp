/*
 * Starts programs, and answers questions about processes through signal 0 and /proc. The two spawn
 * functions fork here and learn how exec went from a close-on-exec status pipe: a successful exec
 * closes it, a failed one sends its errno through it. run_process goes through launch_child
 * instead, then feeds stdin, gathers both outputs and checks the time and stall limits in a single
 * poll loop, and reaps the child last. Pipe's destructor closes the ends still open when a
 * function returns.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_groups.h"
#include "platform/child_launch.h"
#include "platform/os_error.h"
#include "platform/stall_watch.h"

extern char** environ;

namespace korval::platform {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

std::vector<std::string> build_env(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (changes.count(name) != 0) continue;
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> bytes_read_by(long pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  // Each line pairs a name with a number, as in "rchar: 4096", so one pass takes one line.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_running(long pid) {
  // 0 and negative ids name process groups, never one program.
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only tests for the process; EPERM means that it exists but belongs
  // to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state follows the command name, which is in parentheses and may hold spaces.
  auto close = line.rfind(')');
  // The last parenthesis is the one that counts, as the name may contain some too: in "12 (a) b) Z
  // 1" the state is Z, two places after it. When the line cannot be read or is too short, the
  // answer from kill stands.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::filesystem::path find_on_path(const std::string& name) {
  // A name with a slash is already a path and is returned as it is, without a check that it
  // exists.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream ss(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty or relative entry names the working folder, which anyone
    // who can drop a file there would then choose the program from.
    if (dir.empty() || dir.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    // The execute permission on a folder means that it may be entered, so X_OK alone would accept
    // a folder of that name.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
  }
  return {};
}

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return os_failure(EINVAL);
  // A double fork leaves the program to init, so it never becomes a zombie of ours.
  Pipe status;
  if (!status.open()) return os_failure(errno);
  pid_t pid = fork();
  if (pid < 0) return os_failure(errno);
  if (pid == 0) {
    setsid();
    pid_t grandchild = fork();
    // The middle process exits at once, which hands the grandchild over and lets the waitpid below
    // return promptly.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    std::vector<std::string> args = argv;
    auto cargs = c_strings(args);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(cargs[0], cargs.data());
    int e = errno;
    (void)!::write(status.fd[1], &e, sizeof e);
    _exit(127);
  }
  // This copy of the write end has to go before the read below, which would otherwise wait forever
  // after a successful exec. A full int read there is the errno; nothing read means that the
  // program is running.
  status.close_end(1);
  int child_status = 0;
  waitpid(pid, &child_status, 0);
  int exec_errno = 0;
  ssize_t n = ::read(status.fd[0], &exec_errno, sizeof exec_errno);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) return os_failure(exec_errno);
  return {};
}

Result<WatchedStart> spawn_watched(const std::vector<std::string>& argv, std::chrono::milliseconds wait) {
  WatchedStart result;
  if (argv.empty()) return Err(os_error_text(EINVAL));
  Pipe status;
  if (!status.open()) return Err(os_error_text(errno));
  // Built before the fork: in a child forked from a threaded program, allocating memory can hang
  // on a heap lock that another thread held at that moment.
  std::vector<std::string> args = argv;
  auto cargs = c_strings(args);
  pid_t pid = fork();
  if (pid < 0) return Err(os_error_text(errno));
  if (pid == 0) {
    setsid();
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(cargs[0], cargs.data());
    int e = errno;
    (void)!::write(status.fd[1], &e, sizeof e);
    _exit(127);
  }
  status.close_end(1);
  // The status pipe closes on a successful exec; an errno arrives otherwise.
  int exec_errno = 0;
  ssize_t n = ::read(status.fd[0], &exec_errno, sizeof exec_errno);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    // The failed child has exited or is about to, so this wait is short and leaves no zombie.
    waitpid(pid, nullptr, 0);
    return Err(os_error_text(exec_errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      result.ended = true;
      result.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return result;
    }
    // The check comes after waitpid, so even a wait of zero looks at the child once.
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A thread blocks in waitpid for as long as the program runs, so the caller need not wait and no
  // zombie remains.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return result;
}

Result<RunResult> run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  if (argv.empty()) return os_failure(EINVAL);
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return os_failure(errno);
  ChildLaunch launch;
  launch.argv = argv;
  launch.env = build_env(options.env);
  launch.cwd = options.cwd;
  launch.search_path = true;
  launch.stdin_fd = in.fd[0];
  launch.stdout_fd = out.fd[1];
  launch.stderr_fd = err.fd[1];
  launch.file_size_limit = options.file_size_limit;
  launch.inherited_fds = options.inherited_fds;
  // Its own process group, so a time limit can end the child and its children.
  auto started = launch_child(launch);
  if (!started) return started.err();
  const pid_t pid = *started;
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  // Feed stdin (non-blocking) while reading both outputs, so no pipe fills up.
  std::size_t written = 0;
  // With nothing to send, the child meets the end of its input at its first read.
  if (options.stdin_data.empty())
    in.close_end(1);
  else
    fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  const auto start = std::chrono::steady_clock::now();
  StallWatch watch(pid, options.stall_limit);
  char buf[65536];
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int nfds = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[nfds] = {out.fd[0], POLLIN, 0};
      out_i = nfds++;
    }
    if (err_open) {
      fds[nfds] = {err.fd[0], POLLIN, 0};
      err_i = nfds++;
    }
    if (in.fd[1] >= 0) {
      fds[nfds] = {in.fd[1], POLLOUT, 0};
      in_i = nfds++;
    }
    // Poll returns after 200 ms even when nothing happens, so the time and stall limits are still
    // checked while the child is silent.
    int timeout_ms = 200;
    int pr = poll(fds, nfds, timeout_ms);
    if (pr < 0 && errno != EINTR) break;
    // Tested before any output is read, so a child that writes without pause cannot put off its
    // time limit.
    if (options.time_limit && std::chrono::steady_clock::now() - start > *options.time_limit) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (watch.stalled()) {
      result.stalled = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (pr <= 0) continue;
    auto drain = [&](int idx, int fd, bool& open, std::string& sink,
                     const std::function<void(const std::string&)>& cb) {
      // A hang-up is handled by reading too: what is left in the pipe comes out first, one block a
      // pass, and only a read of 0 marks the stream as closed.
      if (idx < 0 || (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) return;
        open = false;
        return;
      }
      std::string chunk(buf, static_cast<std::size_t>(n));
      // Only the stored copy is limited: with a limit of 10 and 8 bytes held, a chunk of 5 adds 2,
      // while the callback still gets all 5.
      if (sink.size() < options.capture_limit) sink.append(chunk, 0, options.capture_limit - sink.size());
      if (cb) cb(chunk);
      // The sink's address tells the streams apart, so standard error never counts as progress.
      if (&sink == &result.out && options.progress_in_stdout && options.progress_in_stdout(chunk))
        watch.progressed();
    };
    drain(out_i, out.fd[0], out_open, result.out, options.on_stdout);
    drain(err_i, err.fd[0], err_open, result.err, options.on_stderr);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t n = ::write(in.fd[1], options.stdin_data.data() + written, options.stdin_data.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // After a lasting error, such as a child that closed its input, the rest counts as written,
      // so the next line closes the pipe and poll stops reporting it.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = options.stdin_data.size();
      if (written >= options.stdin_data.size()) in.close_end(1);
    }
  }
  // The child may have closed its outputs and still be reading; without this end of input, the
  // blocking reap below could wait forever.
  in.close_end(1);
  int status = 0;
  reap_tracked_child(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace korval::platform
