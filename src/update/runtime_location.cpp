/*
 * Finds an install's runtime folder, and the interpreter inside one, by testing which paths exist.
 * A runtime directly in the install folder wins over one in "resources"; when neither place holds
 * one, the presence of a "resources" folder decides which path is returned.
 */
#include "update/runtime_location.h"

#include <system_error>

namespace korval::update {
namespace {

bool present(const std::filesystem::path& p) {
  // With an error code the test does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

std::filesystem::path runtime_python_in(const std::filesystem::path& runtime_dir) {
  for (auto candidate :
       {runtime_dir / "venv" / "bin" / "python", runtime_dir / "python" / "bin" / "python3"}) {
    if (present(candidate)) return candidate;
  }
  return {};
}

bool runtime_is_installed(const std::filesystem::path& runtime_dir) {
  return present(runtime_dir / "RUNTIME_VERSION") || !runtime_python_in(runtime_dir).empty();
}

std::filesystem::path locate_runtime_dir(const std::filesystem::path& install_dir) {
  auto beside = install_dir / "stem-runtime";
  auto in_resources = install_dir / "resources" / "stem-runtime";
  if (runtime_is_installed(beside)) return beside;
  if (runtime_is_installed(in_resources)) return in_resources;
  std::error_code ec;
  if (std::filesystem::is_directory(install_dir / "resources", ec)) return in_resources;
  return beside;
}

}  // namespace korval::update
