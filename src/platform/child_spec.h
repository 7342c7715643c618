#pragma once
// How one child process is to be started: program, arguments, environment
// changes and working folder. Callers add arguments before starting it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korval::platform {

struct ChildSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  // A value sets the variable, nullopt removes it; the rest is inherited.
  std::map<std::string, std::optional<std::string>> env;
  std::filesystem::path cwd;
  // Descriptors the child keeps under the same numbers (`HeldInput`).
  std::vector<int> inherited_fds;

  // The argument vector: the program followed by the arguments.
  std::vector<std::string> argv() const;
};

}  // namespace korval::platform
