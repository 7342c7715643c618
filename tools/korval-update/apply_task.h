#pragma once
// Carrying out one update task once the program has ended.
#include <string>
#include <vector>

#include "update/apply_spec.h"
#include "helper_options.h"

namespace korval::update_helper {

// Empty when every file and the runtime are in place; otherwise the lines
// for the log (the failure, then any problem while putting things back).
// On failure the installed files are as they were before.
std::vector<std::string> apply_task(const ApplySpec& spec, const HelperTiming& timing);

// The stamp's text: ASCII, anything else as "?", one line end.
std::string runtime_stamp_text(const std::string& version);

}  // namespace korval::update_helper
