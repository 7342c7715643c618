#pragma once
// The composition root: every component's command bodies, bound together.
#include "commands/dispatcher.h"

namespace korval::app {

// Commands whose component is not in this version answer that they are not
// yet available.
CommandBindings bind_all_commands();

}  // namespace korval::app
