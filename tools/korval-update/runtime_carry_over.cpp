/*
 * Walks the old tree and adds what the new one lacks. The iterator visits a folder before its
 * contents, so the parent is already in the new tree when an entry is added. A hard-linked file
 * shares its data between both trees, so changing it in place through one changes the other.
 */
#include "runtime_carry_over.h"

#include <system_error>

#include "platform/os_error.h"

namespace korval::update::helper {
namespace fs = std::filesystem;

Status carry_over_old_runtime(const fs::path& old_dir, const fs::path& fresh) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(old_dir, ec))) return {};
  auto failed = [](const fs::path& p, const std::error_code& e) {
    return Err(p.string() + ": " + platform::os_error_text(e));
  };
  fs::recursive_directory_iterator it(old_dir, ec);
  if (ec) return failed(old_dir, ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return failed(old_dir, ec);
    const fs::path& from = it->path();
    const fs::path to = fresh / from.lexically_relative(old_dir);
    const fs::file_status old_status = it->symlink_status(ec);
    if (ec) return failed(from, ec);
    // Links are not followed, so even a dangling link in the new tree counts as present.
    const fs::file_status new_status = fs::symlink_status(to, ec);
    if (fs::exists(new_status)) {
      // The archive's entry wins; below a folder of both, keep merging.
      if (!(fs::is_directory(old_status) && fs::is_directory(new_status))) it.disable_recursion_pending();
      continue;
    }
    // Looking up a missing path can leave "not found" in `ec`, which the check below would take
    // for a failed copy.
    ec.clear();
    if (fs::is_directory(old_status)) {
      fs::create_directory(to, from, ec);
    } else if (fs::is_symlink(old_status)) {
      fs::copy_symlink(from, to, ec);
    } else if (fs::is_regular_file(old_status)) {
      fs::create_hard_link(from, to, ec);
      if (ec) {
        ec.clear();
        fs::copy_file(from, to, ec);
      }
    }
    if (ec) return failed(to, ec);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without running
  // its own check and the error is caught here.
  if (ec) return failed(old_dir, ec);
  return {};
}

}  // namespace korval::update::helper
