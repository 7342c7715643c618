#pragma once
#include "audio_download/audio_download.h"
#include "commands/dispatcher.h"

namespace korval::audio_download {

// download_audio_to_path, download_audio_file.
void bind_audio_download_commands(CommandBindings& b,
                                  AudioDownloadSettings settings = default_audio_download_settings());

}  // namespace korval::audio_download
