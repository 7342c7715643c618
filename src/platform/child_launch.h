#pragma once
// How the program's own children (ffmpeg, curl, the Python runtime, ...) are
// started: from one thread that lives as long as the program, each child the
// leader of a process group of its own, tracked from the moment it exists,
// and told by the kernel to end when the program ends, however it ends
// (kill -9 included), since nothing of ours would be left to end it then.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace korval::platform {

struct ChildLaunch {
  std::vector<std::string> argv;  // argv[0] is the program
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::filesystem::path cwd;      // empty: this program's
  // A program named without "/" is looked up on PATH (absolute entries only).
  bool search_path = false;
  // The child's standard streams; -1 gives it /dev/null. These descriptors
  // stay the caller's, who closes them.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The largest file the child may write: a write past it fails with EFBIG
  // (instead of the signal that would end the child without a word).
  std::optional<std::uint64_t> file_size_limit;
  // Descriptors (3 and up) the child keeps under the same numbers, for
  // inputs the program opened and checked itself (`HeldInput`). Every other
  // descriptor of the program closes on exec.
  std::vector<int> inherited_fds;
};

// Starts the child and returns its process id, or the system's text when it
// cannot be started (the program missing, not executable, or the program
// already ending). Reap it with reap_tracked_child.
Result<pid_t> launch_child(const ChildLaunch& launch);

// The argument or environment vector exec wants: pointers into `v`, which
// must outlive it, ending with a null pointer.
std::vector<char*> c_strings(std::vector<std::string>& v);

}  // namespace korval::platform
