#pragma once
// The command table as the page sees it: every command's name, where it
// runs, the argument keys and kinds it reads and the label of a failed
// background job. The build writes it to a file the page's tests read, so
// the page and the dispatcher cannot drift apart unnoticed.
#include <string_view>

#include "base/json.h"
#include "commands/command_table.h"

namespace korval {

// The kind's name as the page's tests know it ("String", "OptCount", ...).
std::string_view arg_kind_name(ArgKind kind);
std::string_view command_mode_name(CommandMode mode);

// {"version": "...", "commands": [{"name", "mode", "args": [{"key", "kind"}], "label"}, ...]}
OJson command_contract();

}  // namespace korval
