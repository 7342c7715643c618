#include "platform/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.h"

namespace korval::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<FolderWalk> FolderWalk::open(const std::string& root, WalkOrder order) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  return adopt(fd, order);
}

FolderWalk FolderWalk::adopt(int fd, WalkOrder order) {
  FolderWalk walk;
  walk.order_ = order;
  Frame& frame = walk.frames_.emplace_back();
  frame.fd = fd;
  walk.open_count_ = 1;
  (void)read_folder_listing(fd, frame.listing);  // what was read before a failure is walked
  if (order.by_name) frame.listing.sort_by_name(order.folders_last);
  return walk;
}

std::optional<WalkEntry> FolderWalk::next() {
  if (enter_pending_) {
    enter_pending_ = false;
    enter();
  }
  while (!frames_.empty()) {
    Frame& top = frames_.back();
    if (top.next >= top.listing.size()) {
      pop();
      continue;
    }
    const ListedEntry e = top.listing[top.next++];
    path_.resize(top.prefix);
    path_.append(e.name);
    last_name_ = e.name;
    enter_pending_ = e.kind == EntryKind::Folder;
    return WalkEntry{e.name, path_, e.kind, frames_.size() - 1};
  }
  return std::nullopt;
}

std::optional<FileStamp> FolderWalk::stamp() const {
  if (frames_.empty() || frames_.back().fd < 0) return std::nullopt;
  return entry_stamp(frames_.back().fd, last_name_);
}

// Opens the folder next() gave last (path_ holds its relpath) as a new frame.
void FolderWalk::enter() {
  int fd = open_child_folder(frames_.back().fd, last_name_);
  if (fd == -EMFILE || fd == -ENFILE) {
    // Out of descriptors elsewhere in the program: give back all but the
    // current folder's and try once more, rather than skip the folder.
    while (open_count_ > 2 && lowest_open_ + 1 < frames_.size()) close_one_early();
    fd = open_child_folder(frames_.back().fd, last_name_);
  }
  if (fd < 0) return;  // unreadable: passed over
  Frame frame;
  frame.fd = fd;
  (void)read_folder_listing(fd, frame.listing);
  if (order_.by_name) frame.listing.sort_by_name(order_.folders_last);
  path_ += '/';
  frame.prefix = path_.size();
  frames_.push_back(std::move(frame));
  ++open_count_;
  if (open_count_ > kOpenFolders) close_one_early();
}

// Closes the open folder nearest the root (never the root nor the current
// folder), keeping its identity for the way back.
void FolderWalk::close_one_early() {
  while (lowest_open_ + 1 < frames_.size()) {
    Frame& f = frames_[lowest_open_++];
    if (f.fd < 0) continue;
    struct stat st {};
    if (::fstat(f.fd, &st) == 0) {
      f.dev = st.st_dev;
      f.ino = st.st_ino;
    }
    close_fd(f.fd);
    --open_count_;
    return;
  }
}

// Leaves the current folder for its parent, opening the parent again when it
// was closed early.
void FolderWalk::pop() {
  Frame& child = frames_.back();
  const std::size_t parent = frames_.size() - 2;
  if (frames_.size() > 1 && frames_[parent].fd < 0 && !reopen(parent)) {
    // The parent is gone or replaced: what is left of it cannot be read.
    frames_[parent].next = frames_[parent].listing.size();
  }
  if (child.fd >= 0) --open_count_;
  close_fd(child.fd);
  frames_.pop_back();
  if (lowest_open_ > frames_.size()) lowest_open_ = frames_.size();
  if (lowest_open_ < 1) lowest_open_ = 1;
}

// Opens frame `index` again: through ".." from the frame above it, else name
// by name from the nearest open frame below it; either way it must be the
// same folder as before.
bool FolderWalk::reopen(std::size_t index) {
  Frame& f = frames_[index];
  auto same = [&](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino;
  };
  if (index + 1 < frames_.size() && frames_[index + 1].fd >= 0) {
    int fd = ::openat(frames_[index + 1].fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && same(fd)) {
      f.fd = fd;
      ++open_count_;
      if (index < lowest_open_) lowest_open_ = index;
      return true;
    }
    close_fd(fd);
  }
  std::size_t base = index;
  while (base > 0 && frames_[base].fd < 0) --base;
  if (frames_[base].fd < 0) return false;
  int fd = frames_[base].fd;
  for (std::size_t k = base + 1; k <= index; ++k) {
    const std::size_t from = frames_[k - 1].prefix;
    const std::string_view name = std::string_view(path_).substr(from, frames_[k].prefix - 1 - from);
    const int inner = open_child_folder(fd, name);
    if (fd != frames_[base].fd) ::close(fd);
    if (inner < 0) return false;
    fd = inner;
  }
  if (!same(fd)) {
    ::close(fd);
    return false;
  }
  f.fd = fd;
  ++open_count_;
  if (index < lowest_open_) lowest_open_ = index;
  return true;
}

void FolderWalk::close_all() {
  for (Frame& f : frames_) close_fd(f.fd);
  frames_.clear();
  open_count_ = 0;
}

FolderWalk& FolderWalk::operator=(FolderWalk&& other) noexcept {
  if (this != &other) {
    close_all();
    order_ = other.order_;
    frames_ = std::move(other.frames_);
    path_ = std::move(other.path_);
    last_name_ = other.last_name_;
    open_count_ = other.open_count_;
    lowest_open_ = other.lowest_open_;
    enter_pending_ = other.enter_pending_;
    other.frames_.clear();
  }
  return *this;
}

FolderWalk::~FolderWalk() { close_all(); }

}  // namespace korval::platform
