/*
 * Copies the input into an anonymous memory file and hands out a /proc path to its descriptor,
 * which works only while the object lives.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

namespace korval::fuzz {

MemoryFile::MemoryFile(std::string_view bytes) : fd_(memfd_create("korval-fuzz", MFD_CLOEXEC)) {
  require(fd_ >= 0, "memfd_create");
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so each pass resumes at done.
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    require(n > 0, "write to the memory file");
    done += static_cast<std::size_t>(n);
  }
}

MemoryFile::~MemoryFile() { close(fd_); }

std::filesystem::path MemoryFile::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace korval::fuzz
