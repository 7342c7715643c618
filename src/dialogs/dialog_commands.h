#pragma once
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "dialogs/dialogs.h"

namespace korval::dialogs {

void bind_dialog_commands(CommandBindings& b);
// For the dialog commands of other components (track lists, sample library):
// the chosen paths as the system gives them, to be opened as they are.
std::vector<std::string> show_dialog(const CommandContext& ctx, const DialogSpec& spec);
DialogSpec folder_dialog(std::string title);

}  // namespace korval::dialogs
