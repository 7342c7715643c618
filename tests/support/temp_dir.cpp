/*
 * Gives a test files and environment variables of its own and puts things back when the objects
 * go. `IsolatedHome` joins the two: its folder is declared before its guards, so it exists when
 * they take their paths and is removed only after they have restored the variables.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korval::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korval-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Without the owner's bits, which a test may have taken away, the folder could not be listed or
  // emptied.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::filesystem::path TempDir::fifo(const std::string& name) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  return p;
}

EnvGuard::EnvGuard(std::string name, const std::string& value) : name_(std::move(name)) {
  // The value is copied because setenv may invalidate getenv's pointer. An unset variable leaves
  // `old_` empty, so the destructor unsets it again instead of setting it to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  setenv(name_.c_str(), value.c_str(), 1);
}

EnvGuard::~EnvGuard() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

IsolatedHome::IsolatedHome()
    : config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
      data_("XDG_DATA_HOME", (dir_ / "data").string()),
      tmp_("TMPDIR", (dir_ / "tmp").string()) {
  // temp_directory_path fails when TMPDIR names no existing folder, so this one is made at once.
  std::filesystem::create_directories(dir_ / "tmp");
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace korval::testing
