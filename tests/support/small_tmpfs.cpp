/*
 * Makes a uniquely named folder, mounts a tmpfs of the given size on it, and undoes both on
 * destruction. A failed mkdtemp leaves `path_` empty and a failed mount leaves a plain folder; the
 * destructor uses these two states to decide what to undo.
 */
#include "support/small_tmpfs.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace korval::testing {

SmallTmpfs::SmallTmpfs(std::size_t bytes) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korval-tmpfs-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  path_ = tmpl;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  if (path_.empty()) return;
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void SmallTmpfs::fill() const {
  std::ofstream out(path_ / ".filler", std::ios::binary);
  const std::string block(4096, 'f');
  // Flushing after each block makes a write refused for lack of room show in the stream state,
  // which ends the loop.
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
}

}  // namespace korval::testing
