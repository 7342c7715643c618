#pragma once
// The helper's command line: korval-update <task file> <program> <pid>
// [--wait-limit-ms N] [--poll-ms N] [--settle-ms N] [--attempts N] [--retry-ms N].
// The program passes only the three positional values; the timing options
// let tests run the helper quickly.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace korval::update::helper {

struct HelperTiming {
  std::chrono::milliseconds wait_limit{3 * 60 * 1000};
  std::chrono::milliseconds poll{400};
  std::chrono::milliseconds settle{1000};
  int attempts = 40;
  std::chrono::milliseconds retry_delay{500};
};

struct HelperOptions {
  std::filesystem::path task_file;
  std::filesystem::path program;
  long pid = 0;
  HelperTiming timing;
};

// The reason when the line cannot be read.
Result<HelperOptions> parse_helper_options(int argc, char** argv);

}  // namespace korval::update::helper
