#pragma once
// Carrying out one update task once the program has ended.
#include <string>
#include <vector>

#include "base/result.h"
#include "helper_options.h"
#include "update/apply_spec.h"

namespace korval::update::helper {

// Succeeds when every file and the runtime are in place. The failure's text
// is what the log gets, one line each: the failure, then any problem met
// while putting things back. On failure the installed files are as they
// were before.
Status apply_task(const ApplySpec& spec, const HelperTiming& timing);

// The stamp's text: ASCII, anything else as "?", one line end.
std::string runtime_stamp_text(const std::string& version);

}  // namespace korval::update::helper
