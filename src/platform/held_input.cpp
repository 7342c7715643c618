/*
 * Opens input files once, checks the open descriptor and names it to a child by its /proc/self/fd
 * path. HeldInput owns one descriptor; HeldInputs keeps several together with their original
 * paths, so that with_own_names can put those back into the child's messages. The objects must
 * outlive the child's launch, since destroying them closes the descriptors.
 */
#include "platform/held_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/text_util.h"
#include "platform/file_reader.h"
#include "platform/os_error.h"
#include "platform/output_files.h"

namespace korval::platform {

Result<HeldInput> HeldInput::open(const std::string& path) {
  // O_NONBLOCK: opening a pipe with no writer would otherwise wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return os_failure(errno);
  // Owns the descriptor from here on, so the failure returns below close it too.
  HeldInput held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_failure(errno);
  if (auto refusal = refusal_for_mode(st.st_mode); !refusal.empty()) return Err(std::move(refusal));
  return held;
}

HeldInput::HeldInput(HeldInput&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldInput& HeldInput::operator=(HeldInput&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldInput::~HeldInput() {
  if (fd_ >= 0) ::close(fd_);
}

// The number is this process's own, so the path works in a child only if it inherits the
// descriptor under the same number.
std::string HeldInput::child_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::string HeldInput::argument() const { return input_file_argument(child_path()); }

Result<HeldInputs> HeldInputs::open(const std::vector<std::string>& paths) {
  HeldInputs inputs;
  for (const auto& path : paths) {
    auto held = HeldInput::open(path);
    if (!held) return Err(held.error() + "（" + quoted_argument(path) + "）");
    // Both vectors grow together: paths_[i] is the name of held_[i], which with_own_names relies
    // on.
    inputs.paths_.push_back(path);
    inputs.held_.push_back(std::move(*held));
  }
  return inputs;
}

std::vector<int> HeldInputs::fds() const {
  std::vector<int> fds;
  for (const auto& held : held_) fds.push_back(held.fd());
  return fds;
}

std::string HeldInputs::with_own_names(std::string text) const {
  // Sorts indexes instead of held_ itself, which would break its pairing with paths_.
  std::vector<std::size_t> order(held_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Larger numbers first: "/proc/self/fd/1" begins "/proc/self/fd/12".
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return held_[a].fd() > held_[b].fd(); });
  for (const std::size_t i : order) {
    const std::string name = held_[i].child_path();
    const std::string own = quoted_argument(paths_[i]);
    // The search resumes after the inserted text, so a path that itself contains the searched name
    // is not replaced again in this pass and the loop ends.
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + own.size())) {
      text.replace(at, name.size(), own);
    }
  }
  return text;
}

// The duplicate shares one file offset with fd_, so reading through either moves both.
int HeldInput::duplicate_fd() const { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

}  // namespace korval::platform
