#pragma once
// The separation script run once for one song, when the resident process
// could not do it.
#include <string>

#include "base/result.h"
#include "commands/command_context.h"
#include "stem_sep/resident_separator.h"
#include "stem_sep/separation_protocol.h"

namespace korval::stem_sep {

struct SeparationJob {
  std::string input;
  std::string out_dir;
  std::string model;
  std::string device;
};

// A "done" with stems wins whatever the exit code; else the script's error,
// else a text built from the exit code and what it wrote on standard error.
Result<SeparationResult> run_one_shot(const CommandContext& ctx, const SeparatorLaunch& launch,
                                      const SeparationJob& job);

}  // namespace korval::stem_sep
