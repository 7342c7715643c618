#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace korval::platform {
namespace {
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

std::filesystem::path temp_dir() {
  if (auto p = env_path("TMPDIR"); !p.empty()) return p;
  return "/tmp";
}

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path();
}

}  // namespace korval::platform
