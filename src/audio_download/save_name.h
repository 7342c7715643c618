#pragma once
// The save dialog of download_audio_file.
#include <optional>
#include <string>

#include "dialogs/dialogs.h"

namespace korval::audio_download {

// The name proposed in the dialog: the nine characters no file name may hold
// become "_", and a media extension is kept or ".mp3" added.
std::string audio_save_name(const std::string& suggested);
dialogs::DialogSpec audio_save_dialog(const std::string& suggested);

}  // namespace korval::audio_download
