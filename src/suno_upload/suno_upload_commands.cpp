/*
 * Binds one command that runs the upload; its handler keeps a copy of the settings, since it runs
 * after the binding function has returned.
 */
#include "suno_upload/suno_upload_commands.h"

namespace korval::suno_upload {

void bind_suno_upload_commands(CommandBindings& b, SunoUploadSettings settings) {
  b.bind("suno_upload_audio_file", [settings](const CommandContext&, const Args& a) {
    auto r = upload_to_suno_file_service(a.str("apiKey"), a.str("filePath"), settings);
    if (!r) return CommandResult::fail(r.error());
    return CommandResult::ok(suno_upload_result_json(*r));
  });
}

}  // namespace korval::suno_upload
