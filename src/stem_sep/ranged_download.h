#pragma once
// One attempt of a download in pieces: workers fetch byte ranges straight
// into their place in a file in a parts folder next to the destination,
// what each piece has received stays there for the next attempt (or the
// next run, after a kill), and the file is hashed in order as it fills.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::stem_sep {

struct ProgressSpan;

struct RangedFile {
  std::string address;
  std::filesystem::path dest;
  std::uint64_t total = 0;
};

// Why an attempt failed. A failure here, on this machine (the file or its
// folder cannot be made, written or renamed: a full disk, a node in the
// way), is final: another attempt would meet the same disk, so the
// package's attempts end with it. A failure of the host or the transfer may
// fare better on the next attempt.
struct AttemptFailure {
  std::string text;
  bool here = false;

  static AttemptFailure on_this_machine(std::string text) { return {std::move(text), true}; }
};

// The SHA-256 (lower-case hexadecimal) of the file now at `file.dest`.
Result<std::string, AttemptFailure> download_ranged(const CommandContext& ctx, const RangedFile& file,
                                                    const ProgressSpan& span);

}  // namespace korval::stem_sep
