/*
 * Measures the limit with the steady clock, so a change of the system time cannot stretch or cut
 * it. Callers are not told whether the process ended or the limit passed.
 */
#include "process_wait.h"

#include <thread>

#include "platform/process.h"

namespace korval::update::helper {

void wait_for_exit(long pid, std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                   std::chrono::milliseconds settle) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (platform::process_running(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(poll);
  std::this_thread::sleep_for(settle);
}

}  // namespace korval::update::helper
