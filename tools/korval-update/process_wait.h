#pragma once
// Waiting for the program to end before its files are replaced.
#include <chrono>

namespace korval::update::helper {

// Polls until the process has ended or the limit has passed, then waits the
// settle time, whichever way the wait ended.
void wait_for_exit(long pid, std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                   std::chrono::milliseconds settle);

}  // namespace korval::update::helper
