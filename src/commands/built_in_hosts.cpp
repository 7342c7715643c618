// The only source that sees the configured hosts: a development build names
// its checkout's own fake server port there, and a definition every source
// saw would differ between two checkouts and leave the compiler cache no hit.
#include "commands/command_context.h"

namespace korval {

const char* built_in_stem_weights_host() { return KORVAL_STEM_WEIGHTS_HOST; }
const char* built_in_runtime_site_base() { return KORVAL_RUNTIME_SITE_BASE; }

}  // namespace korval
