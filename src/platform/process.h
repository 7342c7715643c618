#pragma once
// Child processes, always from an argument vector, never through a shell.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace korval::platform {

// Starts a program that keeps running on its own (a file browser, an
// installer, the update helper).
Status spawn_detached(const std::vector<std::string>& argv);

// Starts a program that may hand its work to another and exit, or keep
// running itself (xdg-open does either): waits up to `wait` for it to end.
struct WatchedStart {
  bool ended = false;  // ended within the wait
  int exit_code = -1;  // when ended; -1 when ended by a signal
};
// Fails when the program cannot be started. A program still running after
// the wait is left to run (and is reaped when it ends).
Result<WatchedStart> spawn_watched(const std::vector<std::string>& argv, std::chrono::milliseconds wait);

struct RunOptions {
  std::optional<std::chrono::milliseconds> time_limit;
  // Environment changes: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;
  std::string stdin_data;
  // Called with each chunk of output as it arrives (from the reading thread).
  std::function<void(const std::string&)> on_stdout;
  std::function<void(const std::string&)> on_stderr;
  // Keep at most this many bytes of each stream in the result.
  std::size_t capture_limit = 16 * 1024 * 1024;
  // The largest file the child may write: a write past it fails (EFBIG).
  std::optional<std::uint64_t> file_size_limit;
  // Ends the child (`stalled` in the result) once it has shown no progress
  // for this long: no byte read (the kernel's count of its reads, so a child
  // waiting on a pipe or a hung mount shows none) and no chunk of standard
  // output that `progress_in_stdout` answers true for (without it, none counts).
  std::optional<std::chrono::milliseconds> stall_limit;
  std::function<bool(const std::string&)> progress_in_stdout;
  // Descriptors the child keeps under the same numbers (`HeldInput`).
  std::vector<int> inherited_fds;
};

// How a started program ended.
struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  bool stalled = false;  // ended by the stall limit
  std::string out;
  std::string err;
};

// Runs a program to its end, draining both output pipes while it runs; the
// failure is the system's text when the program cannot be started.
Result<RunResult> run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// This process's id, and whether another process is still running (a
// finished child not yet reaped counts as ended).
long current_process_id();
bool process_running(long pid);

// How many bytes a child of ours has read so far (its own reads of files and
// pipes, not of sockets); none when the count cannot be read.
std::optional<std::uint64_t> bytes_read_by(long pid);

// Looks a program name up on PATH; empty when not found.
std::filesystem::path find_on_path(const std::string& name);

}  // namespace korval::platform
