#pragma once
// A private temporary folder for one test, removed afterwards, and a guard
// that points the XDG folders (configuration, data) into it.
#include <filesystem>
#include <optional>
#include <string>

namespace korval::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (creating folders) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  // A named pipe nobody writes to: a reader that opens it blocking waits for ever.
  std::filesystem::path fifo(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope of the guard.
class EnvGuard {
 public:
  EnvGuard(std::string name, const std::string& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR inside a fresh TempDir.
class IsolatedHome {
 public:
  IsolatedHome();
  const TempDir& dir() const { return dir_; }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path data_home() const { return dir_ / "data"; }

 private:
  TempDir dir_;
  EnvGuard config_, data_, tmp_;
};

std::string read_file(const std::filesystem::path& p);

}  // namespace korval::testing
