#pragma once
#include <memory>

#include "dialogs/dialogs.h"

namespace korval::shell {

// GTK's native file chooser, run modally on the main thread.
std::shared_ptr<dialogs::DialogBackend> make_gtk_dialog_backend();

}  // namespace korval::shell
