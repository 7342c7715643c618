/*
 * Builds and removes the chain by opening each folder relative to the one above or below it, so no
 * call after the first gets more than a single name. Both directions close the old level on moving
 * to the next, which keeps them to two open descriptors however deep the chain is. The limit and
 * the descriptor count act on the whole process.
 */
#include "support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace korval::testing {

bool make_deep_chain(const std::filesystem::path& top, const std::string& name, int levels,
                     const std::string& file, std::initializer_list<int> files_at) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  for (int depth = 1; depth <= levels; ++depth) {
    if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) break;
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = inner;
    if (fd < 0) return false;
    if (std::find(files_at.begin(), files_at.end(), depth) != files_at.end()) {
      const int f = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (f < 0) break;
      ::close(f);
    }
    if (depth == levels) {
      ::close(fd);
      return true;
    }
  }
  ::close(fd);
  // Reached after a break, or when `levels` is below 1; folders already made stay.
  return false;
}

void remove_deep_chain(const std::filesystem::path& top, const std::string& name) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Down to the last level, then up again through "..", removing each level
  // once it is empty.
  int depth = 0;
  for (;;) {
    // O_NOFOLLOW keeps a symbolic link called `name` from leading the descent out of the chain.
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) break;
    ::close(fd);
    fd = inner;
    ++depth;
  }
  // closedir closes the descriptor it was given, so each level is listed through a duplicate and
  // `fd` stays usable. With three levels the loop clears 3, 2 and 1, then stops at `top` without
  // listing it.
  while (depth > 0) {
    // Whatever files the level holds go first.
    if (DIR* dir = ::fdopendir(::dup(fd))) {
      std::vector<std::string> files;
      while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry != "." && entry != ".." && entry != name) files.push_back(entry);
      }
      ::closedir(dir);
      for (const auto& f : files) ::unlinkat(fd, f.c_str(), 0);
    }
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (parent < 0) return;
    fd = parent;
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    --depth;
  }
  ::close(fd);
}

RaisedFileLimit::RaisedFileLimit() {
  ::getrlimit(RLIMIT_NOFILE, &saved_);
  rlimit raised = saved_;
  raised.rlim_cur = saved_.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &raised);
}

RaisedFileLimit::~RaisedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

rlim_t RaisedFileLimit::current() const {
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  return now.rlim_cur;
}

int open_descriptor_count() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // The listing's own descriptor is counted too, so compare two counts rather than read one
    // alone.
    ++n;
  }
  return n;
}

}  // namespace korval::testing
