#pragma once
#include "shell/shell.h"

namespace korval::shell {

// Downloads the page starts (an exported file) go where the user chooses in
// a save dialog; cancelling the dialog cancels the download.
void save_downloads_with_dialog(Shell& shell);

}  // namespace korval::shell
