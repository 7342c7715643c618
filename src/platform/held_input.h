#pragma once
// A file a child is to read, opened and checked by the program itself. A
// name checked and then handed to the child can be changed in between (a
// link flipped to a pipe, which would hold the child, and whoever waits for
// it, until a writer comes): the child is handed the descriptor that was
// checked instead, as "/proc/self/fd/<n>", which it opens again as the very
// file that was checked, with an offset of its own.
#include <string>
#include <vector>

#include "base/result.h"

namespace korval::platform {

class HeldInput {
 public:
  // Opens `path` without waiting (a pipe opens at once, a device is not read)
  // and keeps it only when what was opened is a regular file; else the
  // system's text, or the refusal of a folder, pipe or device.
  static Result<HeldInput> open(const std::string& path);

  HeldInput(HeldInput&& other) noexcept;
  HeldInput& operator=(HeldInput&& other) noexcept;
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput();

  // The descriptor the child must keep (`inherited_fds` of its launch).
  int fd() const { return fd_; }
  // A second descriptor of the same open file, for a reader that closes what
  // it is given (-1 where none can be made).
  int duplicate_fd() const;
  // The path the child reads it by, and the same as a local-file input of ffmpeg.
  std::string child_path() const;
  std::string argument() const;

 private:
  explicit HeldInput(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The held inputs of one child, in the order they were named.
class HeldInputs {
 public:
  // Opens each path in turn; the first failure reads "<why>（<path>）", the
  // path quoted as error texts quote an argument (`quoted_argument`).
  static Result<HeldInputs> open(const std::vector<std::string>& paths);

  // The descriptors the child keeps, and the path it reads input `i` by.
  std::vector<int> fds() const;
  std::string child_path(std::size_t i) const { return held_[i].child_path(); }
  // `text` (a child's error output) with the inputs named by their own paths
  // again, each quoted as an argument is.
  std::string with_own_names(std::string text) const;

 private:
  std::vector<std::string> paths_;
  std::vector<HeldInput> held_;
};

}  // namespace korval::platform
