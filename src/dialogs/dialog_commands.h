#pragma once
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "commands/dispatcher.h"

namespace korval {

void bind_dialog_commands(CommandBindings& b);
// For the dialog commands of other components (track lists, sample library).
std::vector<std::string> show_dialog(const CommandContext& ctx, const DialogSpec& spec);
DialogSpec folder_dialog(std::string title);

}  // namespace korval
