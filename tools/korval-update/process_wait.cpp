#include "process_wait.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

namespace korval::update_helper {

bool process_running(long pid) {
  // 0 and negative ids name process groups, never one program.
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state follows the command name, which is in parentheses and may hold spaces.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

void wait_for_exit(long pid, std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                   std::chrono::milliseconds settle) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_running(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(poll);
  std::this_thread::sleep_for(settle);
}

}  // namespace korval::update_helper
