#pragma once
// The benchmarks' timing: the median wall time of a few runs, so one run
// slowed by the machine does not decide the figure.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace korval::bench {

// Median wall time of `runs` calls, in milliseconds.
inline double median_ms(const std::function<void()>& work, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace korval::bench
