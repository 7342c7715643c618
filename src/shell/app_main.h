#pragma once
// The shell's entry: opens the window, serves the page and dispatches its
// calls to the given command bodies until the window closes.
#include "commands/dispatcher.h"

namespace korval::shell {

int app_main(int argc, char** argv, CommandBindings bindings);

}  // namespace korval::shell
