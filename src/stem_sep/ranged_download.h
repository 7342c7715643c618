#pragma once
// One attempt of a download in pieces: workers fetch byte ranges into a
// parts folder next to the destination, finished pieces stay there for the
// next attempt, and the pieces are joined once all are whole.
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

Status download_ranged(const CommandContext& ctx, const RangedFile& file, const ProgressSpan& span);

}  // namespace korval::stem_sep
