#pragma once
// A child process that stays up while we talk to it through its standard
// streams, one line at a time, with a time limit on every wait. The child
// runs in its own process group, so ending it also ends what it started.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/child_spec.h"

namespace korval::platform {

enum class ChildInput { Pipe, DevNull };

class PipedChild {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the child with its output and error piped; the failure is the
  // system's display text.
  static Result<std::unique_ptr<PipedChild>> start(const ChildSpec& spec, ChildInput input);
  // A child still running is killed and reaped: none is ever left behind.
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all bytes to the child's input. A child that has gone away gives
  // the EPIPE text and never a signal that would end this program. While the
  // child takes nothing, `give_up` (when given) is asked every quarter of a
  // second: once it answers true the write stops with the ETIMEDOUT text.
  Status write_all(std::string_view bytes, const std::function<bool()>& give_up = {});
  // Closes the child's input: it reads the end of its stream.
  void close_input();

  enum class LineEnd { Line, EndOfStream, TimedOut };
  struct LineRead {
    LineEnd end = LineEnd::Line;
    std::string line;  // with its "\n" when one ended it
  };
  // The next line of standard output (the last one may lack its "\n").
  // Waits until `deadline` at most; a read failure is its display text.
  Result<LineRead> read_line(std::optional<Clock::time_point> deadline);

  // Hands the read end of standard error, or of standard output (which
  // read_line then no longer reads), to the caller, who closes it.
  int release_stderr();
  int release_stdout();

  // Whether the child has ended, without waiting (it is then reaped).
  bool has_exited();
  // Whether it ends within `at_most`, checked every few milliseconds.
  bool exits_within(std::chrono::milliseconds at_most);
  // Ends the child and everything in its group.
  void kill();
  // Waits for the end; the exit code, or 128 + the signal that ended it.
  Result<int> wait();

 private:
  PipedChild() = default;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
  bool reaped_ = false;
  int exit_code_ = 0;
};

// Reads a child's standard error on a thread of its own until it ends:
// thrown away, so a chatty child never blocks on a full pipe.
void drain_in_background(int fd);

// As above, keeping the first few thousand bytes (whole lines) for an error text.
class ErrorCollector {
 public:
  explicit ErrorCollector(int fd);
  // What has been kept, once the stream has ended or `at_most` has passed
  // (a grandchild may hold the stream open after the child has gone).
  std::string text(std::chrono::milliseconds at_most) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace korval::platform
