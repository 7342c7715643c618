#pragma once
#include "commands/dispatcher.h"
#include "suno_upload/suno_file_upload.h"

namespace korval::suno_upload {

// suno_upload_audio_file.
void bind_suno_upload_commands(CommandBindings& b,
                               SunoUploadSettings settings = default_suno_upload_settings());

}  // namespace korval::suno_upload
