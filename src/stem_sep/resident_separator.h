#pragma once
// The resident separation process: one Python process running the
// separation script with "--daemon", kept in one process-wide slot between
// separations so models and libraries stay loaded. Whoever holds the slot's
// lock owns the process; starts, requests and stops run one at a time.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "commands/command_context.h"
#include "stem_sep/separation_protocol.h"

namespace korval::stem_sep {

struct SeparatorLaunch {
  std::filesystem::path python;
  std::filesystem::path script;
  std::filesystem::path torch_dir;
};

struct SlotState;

// The slot, locked and holding a live separator, for one exchange.
class SeparatorLease {
 public:
  SeparatorLease(SeparatorLease&&) noexcept;
  ~SeparatorLease();

  // Sends one separation request and reads its replies, forwarding progress.
  // A process that stays silent past the silence limit, or whose percent
  // stands still past the progress limit, is killed, reaped and taken out
  // of the slot.
  Result<SeparationResult> request(const CommandContext& ctx, const std::string& input,
                                   const std::string& out_dir, const std::string& model,
                                   const std::string& device);
  // Whether the last request ended because its percent stood still.
  bool stalled() const { return stalled_; }
  // Whether the last request failed on its input (a file that does not
  // decode, a device the machine lacks), answered by a process that is well.
  bool input_failed() const { return input_failed_; }

 private:
  friend Result<SeparatorLease> acquire_resident_separator(const CommandContext&, const SeparatorLaunch&);
  explicit SeparatorLease(std::unique_lock<std::mutex> lock);
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
  bool stalled_ = false;
  bool input_failed_ = false;
};

// The failure of a separation whose percent stood still for `limit`.
std::string stalled_text(std::chrono::milliseconds limit);

// Locks the slot and makes sure it holds a live separator, starting one
// (and waiting, within the ready limit, for its "ready") when needed.
Result<SeparatorLease> acquire_resident_separator(const CommandContext& ctx, const SeparatorLaunch& launch);
// Empties the slot, ending its process (told to quit, then killed and
// reaped). A process that has not ended `end_wait` after it was killed is
// left to end by itself (and be reaped then), and the failure says so.
Status stop_resident_separator(std::chrono::milliseconds end_wait = std::chrono::seconds(30));
// Whether the slot holds a process now (for diagnostics and tests).
bool resident_separator_running();

}  // namespace korval::stem_sep
