/*
 * Starts a child with pipes on its standard streams, exchanges data with it and collects its exit
 * status. PipedChild::start gives the child's pipe ends to launch_child and keeps the opposite
 * ends, which write_all and read_line drive with poll; bytes read beyond the returned line wait in
 * buffer_ for the next call. has_exited and wait both record the end in reaped_ and exit_code_,
 * and once reaped_ is set the pid is no longer signalled or waited for. A descriptor taken with
 * release_stderr can go to drain_in_background or ErrorCollector, whose detached threads close it
 * themselves.
 */
#include "platform/piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/child_groups.h"
#include "platform/child_launch.h"
#include "platform/os_error.h"

extern char** environ;

namespace korval::platform {
std::vector<std::string> ChildSpec::argv() const {
  std::vector<std::string> out{program.string()};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

namespace {

constexpr std::size_t kReadBlock = 8 * 1024;
// A line longer than this is cut: it can only be noise, never a reply.
constexpr std::size_t kMaxLine = 4 * 1024 * 1024;
constexpr std::size_t kErrorTextLimit = 3999;
// How often a write that waits for the child asks whether to give up, in ms.
constexpr int kGiveUpLook = 250;

// The descriptor becomes -1 so that a second call does nothing; otherwise it could close an
// unrelated file that had since been given the same number.
void close_pipe_end(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // An inherited entry is dropped when spec.env names it, so the child never gets two values for
    // one name. With LANG=a inherited and LANG set to b, only LANG=b goes out; a nullopt leaves
    // LANG out altogether.
    if (spec.env.count(entry.substr(0, entry.find('='))) == 0) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : spec.env) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child ended by SIGKILL (9) reports 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<std::unique_ptr<PipedChild>> PipedChild::start(const ChildSpec& spec, ChildInput input) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_pipe_end(p[0]);
      close_pipe_end(p[1]);
    }
  };
  if ((input == ChildInput::Pipe && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return Err(os_error_text(e));
  }

  ChildLaunch launch;
  launch.argv = spec.argv();
  launch.env = child_environment(spec);
  launch.cwd = spec.cwd;
  launch.inherited_fds = spec.inherited_fds;
  if (input == ChildInput::Pipe) launch.stdin_fd = in[0];
  launch.stdout_fd = out[1];
  launch.stderr_fd = err[1];
  auto started = launch_child(launch);
  if (!started) {
    close_all();
    return started.err();
  }
  const pid_t pid = *started;
  std::unique_ptr<PipedChild> child(new PipedChild());
  child->pid_ = pid;
  // The child's ends must be closed here too. While this process held a write end of out or err,
  // reading would never meet the end of the stream, and while it held in[0], writing to a dead
  // child would never fail with EPIPE.
  close_pipe_end(in[0]);
  close_pipe_end(out[1]);
  close_pipe_end(err[1]);
  // Written without blocking, so a write to a child that stopped reading
  // can give up (write_all waits for room itself).
  if (in[1] >= 0) (void)fcntl(in[1], F_SETFL, O_NONBLOCK);
  child->in_ = in[1];
  child->out_ = out[0];
  child->err_ = err[0];
  return child;
}

PipedChild::~PipedChild() {
  close_pipe_end(in_);
  close_pipe_end(out_);
  close_pipe_end(err_);
  // Once reaped, the pid may belong to another process, so it must not be signalled. The kill
  // comes before wait, which would otherwise block for as long as the child chose to run.
  if (!reaped_ && !has_exited()) {
    kill();
    (void)wait();
  }
}

Status PipedChild::write_all(std::string_view bytes, const std::function<bool()>& give_up) {
  if (in_ < 0) return Err(os_error_text(EPIPE));
  // SIGPIPE is held back while writing and a pending one is taken away,
  // so a child that died never ends this program, whatever its settings.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  int failure = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      failure = errno;
      break;
    }
    // The pipe is full: wait until the child takes some, asking whether to
    // give up meanwhile.
    pollfd pfd{in_, POLLOUT, 0};
    // Without give_up the wait has no limit, so poll cannot return 0 and the empty function below
    // is never called.
    const int pr = ::poll(&pfd, 1, give_up ? kGiveUpLook : -1);
    if (pr < 0 && errno != EINTR) {
      failure = errno;
      break;
    }
    if (pr == 0 && give_up()) {
      failure = ETIMEDOUT;
      break;
    }
  }
  // The pending SIGPIPE is consumed while it is still blocked; restoring the old mask first would
  // deliver it. The zero timeout keeps this from waiting when none is pending, as when the program
  // ignores the signal.
  if (failure == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (failure != 0) return Err(os_error_text(failure));
  return {};
}

Result<PipedChild::LineRead> PipedChild::read_line(std::optional<Clock::time_point> deadline) {
  while (true) {
    // The buffer is searched before the deadline is looked at, so a line that has already arrived
    // is returned even when the time is up.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      LineRead read{LineEnd::Line, buffer_.substr(0, nl + 1)};
      buffer_.erase(0, nl + 1);
      return read;
    }
    // What follows the cut is returned by later calls as if it were a new line.
    if (buffer_.size() >= kMaxLine) {
      LineRead read{LineEnd::Line, std::move(buffer_)};
      buffer_.clear();
      return read;
    }
    if (out_ < 0) return LineRead{LineEnd::EndOfStream, {}};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // The time left is rounded down to whole milliseconds, so with 0.6 ms to go this already
      // counts as timed out.
      if (left <= 0) return LineRead{LineEnd::TimedOut, {}};
      // One poll waits an hour at most, which keeps the value within an int; a later deadline is
      // reached by going round the loop again.
      wait_ms = static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
    }
    pollfd pfd{out_, POLLIN, 0};
    int pr = ::poll(&pfd, 1, wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    if (pr == 0) continue;
    char block[kReadBlock];
    ssize_t n = ::read(out_, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Err(os_error_text(errno));
    }
    if (n == 0) {
      // Closing sets out_ to -1, so after an unfinished last line has been returned the next call
      // answers EndOfStream.
      close_pipe_end(out_);
      if (buffer_.empty()) return LineRead{LineEnd::EndOfStream, {}};
      LineRead read{LineEnd::Line, std::move(buffer_)};
      buffer_.clear();
      return read;
    }
    buffer_.append(block, static_cast<std::size_t>(n));
  }
}

int PipedChild::release_stderr() {
  int fd = err_;
  err_ = -1;
  return fd;
}

int PipedChild::release_stdout() {
  int fd = out_;
  out_ = -1;
  return fd;
}

bool PipedChild::has_exited() {
  if (reaped_) return true;
  int status = 0;
  pid_t r = reap_tracked_child(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    exit_code_ = exit_code_of(status);
    return true;
  }
  // A child we can no longer ask about counts as gone.
  return r < 0;
}

bool PipedChild::exits_within(std::chrono::milliseconds at_most) {
  const auto until = Clock::now() + at_most;
  while (!has_exited()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void PipedChild::close_input() { close_pipe_end(in_); }

void PipedChild::kill() {
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

Result<int> PipedChild::wait() {
  if (reaped_) return exit_code_;
  int status = 0;
  if (reap_tracked_child(pid_, &status, 0) != pid_) return Err(os_error_text(errno));
  reaped_ = true;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

void drain_in_background(int fd) {
  if (fd < 0) return;
  std::thread([fd] {
    char block[4096];
    while (true) {
      ssize_t n = ::read(fd, block, sizeof block);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(fd);
  }).detach();
}

// Owned jointly by the collector and its reading thread, so it lives until both are done with it.
// The mutex guards ended and text.
struct ErrorCollector::Shared {
  std::mutex mu;
  std::condition_variable ended_cv;
  bool ended = false;
  std::string text;
};

ErrorCollector::ErrorCollector(int fd) : shared_(std::make_shared<Shared>()) {
  if (fd < 0) {
    shared_->ended = true;
    return;
  }
  // Not joined: the collected text is read once the child has ended, and
  // the thread finishes on its own when the pipe closes.
  std::thread([fd, shared = shared_] {
    std::string pending;
    char block[kReadBlock];
    auto keep = [&](std::string line) {
      std::lock_guard lock(shared->mu);
      // The limit is tested before the line is added, so lines stay whole and the text may run
      // over: 3,900 bytes held plus a line of 200 gives 4,100, and later lines are dropped.
      if (shared->text.size() <= kErrorTextLimit) shared->text += line;
    };
    while (true) {
      ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(block, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        keep(pending.substr(0, nl + 1));
        pending.erase(0, nl + 1);
      }
      // Output that goes on without a newline is thrown away here, so pending cannot grow without
      // bound.
      if (pending.size() > kMaxLine) pending.clear();
    }
    if (!pending.empty()) keep(std::move(pending));
    ::close(fd);
    // Set after the last keep, so a reader woken by it finds the complete text.
    std::lock_guard lock(shared->mu);
    shared->ended = true;
    shared->ended_cv.notify_all();
  }).detach();
}

std::string ErrorCollector::text(std::chrono::milliseconds at_most) const {
  std::unique_lock lock(shared_->mu);
  shared_->ended_cv.wait_for(lock, at_most, [&] { return shared_->ended; });
  return shared_->text;
}

}  // namespace korval::platform
