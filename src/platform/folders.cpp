/*
 * Works out the per-user folders from the environment with fallbacks, and creates folders meant
 * for one user. The lookups share env_path, where an empty path means no usable value, and neither
 * create nor check the folder they return. The creating functions report failures as a Status or
 * Result.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/text_util.h"
#include "platform/os_error.h"

namespace korval::platform {
namespace {
// Unset, empty and relative values all give an empty path, so HOME=work counts as not set and the
// caller's fallback applies.
std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return {};
  std::filesystem::path p(v);
  // The XDG rules ignore relative values.
  return p.is_absolute() ? p : std::filesystem::path{};
}
}  // namespace

std::filesystem::path home_dir() {
  if (auto h = env_path("HOME"); !h.empty()) return h;
  // getpwuid returns storage that later calls may overwrite; the conversion to a path copies the
  // text out of it.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return ".";
}

std::filesystem::path config_home() {
  if (auto p = env_path("XDG_CONFIG_HOME"); !p.empty()) return p;
  return home_dir() / ".config";
}

std::filesystem::path data_home() {
  if (auto p = env_path("XDG_DATA_HOME"); !p.empty()) return p;
  return home_dir() / ".local" / "share";
}

std::filesystem::path cache_home() {
  if (auto p = env_path("XDG_CACHE_HOME"); !p.empty()) return p;
  return home_dir() / ".cache";
}

std::filesystem::path runtime_home() {
  if (auto p = env_path("XDG_RUNTIME_DIR"); !p.empty()) return p;
  return cache_home();
}

std::filesystem::path temp_dir() {
  if (auto p = env_path("TMPDIR"); !p.empty()) return p;
  return "/tmp";
}

Result<std::filesystem::path> program_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return os_failure(ec);
  return exe;
}

std::filesystem::path program_dir() {
  auto exe = program_path();
  return !exe || exe->empty() ? std::filesystem::path(".") : exe->parent_path();
}

Result<std::filesystem::path> make_private_temp_dir(const std::filesystem::path& parent,
                                                    const std::string& prefix) {
  // mkdtemp overwrites the six X in place, so it needs a writable string of its own, which then
  // holds the final name. The folder is made with mode 0700.
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return os_failure(errno);
  return std::filesystem::path(tmpl);
}

Status make_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return os_failure(errno);
  return {};
}

Status ensure_private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat sees a link as a link, so the folder check below refuses it even when it points at a
  // folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_failure(errno);
    std::error_code ec;
    // Missing parents get the default permissions; only the last component is made with 0700.
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return os_failure(ec);
    // Another process may make it between the look and here: EEXIST is
    // fine, the checks below decide.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
    // The first look failed and filled in nothing, so the checks need this one, whichever process
    // made the folder.
    if (::lstat(dir.c_str(), &st) != 0) return os_failure(errno);
  }
  if (!S_ISDIR(st.st_mode)) return Err(quoted_argument(dir.string()) + " 不是文件夹");
  // Only write access for group or others is refused: 0755 passes, 0775 does not. An existing
  // folder's mode is left unchanged.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Err(quoted_argument(dir.string()) + " 不属于当前用户");
  return {};
}

}  // namespace korval::platform
