/*
 * Keeps the time of the last change in percent and derives from it both the read deadline and the
 * stall verdict, on a steady clock that changes to the system time do not move.
 */
#include "stem_sep/progress_watch.h"

#include <algorithm>

#include "stem_sep/separation_protocol.h"

namespace korval::stem_sep {

ProgressWatch::ProgressWatch(std::chrono::milliseconds silence_limit,
                             std::chrono::milliseconds progress_limit)
    : silence_limit_(silence_limit), progress_limit_(progress_limit), last_change_(Clock::now()) {}

ProgressWatch::Clock::time_point ProgressWatch::next_deadline() const {
  // With limits of 60 s and 600 s and the last change 590 s ago, the wait is 10 s.
  return std::min(Clock::now() + silence_limit_, last_change_ + progress_limit_);
}

void ProgressWatch::saw(const Json& reply) {
  if (reply_type(reply) != "status") return;
  auto percent = reply.find("percent");
  if (percent == reply.end() || !percent->is_number()) return;
  const double value = percent->get<double>();
  // The first percent counts even when it is 0, and so does a falling one.
  if (has_percent_ && value == percent_) return;
  has_percent_ = true;
  percent_ = value;
  last_change_ = Clock::now();
}

bool ProgressWatch::stalled() const { return Clock::now() >= last_change_ + progress_limit_; }

}  // namespace korval::stem_sep
