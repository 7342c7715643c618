#pragma once
// The shell's own operations that the page may call ("plugin:window|..."):
// only those the page's title bar and link handlers use; all others are
// refused.
#include <string>
#include <string_view>

#include "commands/command_types.h"
#include "shell/link_scope.h"
#include "shell/shell.h"

namespace korval::shell {

bool is_shell_operation(std::string_view name);
CommandResult run_shell_operation(Shell& shell, std::string_view name, const Json& args);

}  // namespace korval::shell
