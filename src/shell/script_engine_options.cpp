/*
 * Sets one engine option in the environment; FALSE keeps an existing value.
 */
#include "shell/script_engine_options.h"

#include <glib.h>

namespace korval::shell {

void keep_web_assembly_off_the_in_place_interpreter() { g_setenv("JSC_useWasmIPInt", "0", FALSE); }

}  // namespace korval::shell
