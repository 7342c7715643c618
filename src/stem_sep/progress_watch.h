#pragma once
// Watches the replies of a separation for two ways of hanging: no line at
// all for the silence limit, or lines that keep coming (the script's
// heartbeat) while the percent stays where it is for the progress limit.
#include <chrono>

#include "base/json.h"

namespace korval::stem_sep {

class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressWatch(std::chrono::milliseconds silence_limit, std::chrono::milliseconds progress_limit);

  // When the wait for the next line ends, whichever limit comes first.
  Clock::time_point next_deadline() const;
  // Takes note of a reply; a "status" line whose percent differs from the
  // last one counts as progress.
  void saw(const Json& reply);
  // Whether the percent has stood still for the progress limit.
  bool stalled() const;

 private:
  std::chrono::milliseconds silence_limit_;
  std::chrono::milliseconds progress_limit_;
  Clock::time_point last_change_;
  bool has_percent_ = false;
  double percent_ = 0;
};

}  // namespace korval::stem_sep
