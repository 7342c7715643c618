/*
 * Works out the permissions for files about to be put in place, from the process's mask or from
 * the file being replaced. Setting them is best effort: the functions return nothing, and a failed
 * step leaves that attribute as it was.
 */
#include "platform/file_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace korval::platform {

mode_t current_umask() {
  // "Umask:\t0022" in /proc/self/status (Linux 4.7 on).
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr)
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  // Reached when the file cannot be opened or has no such line; new files then get 0644 and
  // folders 0755.
  return 022;
}

mode_t new_file_mode() { return 0666 & ~current_umask(); }

mode_t new_folder_mode() { return 0777 & ~current_umask(); }

void give_mode_of_replaced(int fd, const std::filesystem::path& target) {
  struct stat st {};
  // A missing target, or one that is not a regular file, has no mode worth keeping.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)::fchmod(fd, new_file_mode());
    return;
  }
  struct stat own {};
  // The group first: a change of group clears the set-group-ID bit, which
  // the mode below puts back.
  if (::fstat(fd, &own) == 0 && own.st_gid != st.st_gid)
    (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  (void)::fchmod(fd, st.st_mode & 07777);
}

void give_mode_of_replaced(const std::filesystem::path& file, const std::filesystem::path& target) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a pipe from holding the thread.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  give_mode_of_replaced(fd, target);
  ::close(fd);
}

}  // namespace korval::platform
