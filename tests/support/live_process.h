#pragma once
// Whether a process is still running: alive, and not a zombie waiting for
// its parent (or init) to reap it.
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace korval::testing {

inline bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace korval::testing
