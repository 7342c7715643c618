/*
 * Connects two page commands to download_audio: one is given its target path, the other asks the
 * user for it first.
 */
#include "audio_download/audio_download_commands.h"

#include "audio_download/save_name.h"
#include "dialogs/dialog_commands.h"

namespace korval::audio_download {
namespace {

CommandResult answer(Result<std::string> saved) {
  if (!saved) return CommandResult::fail(saved.error());
  return CommandResult::ok(*saved);
}

}  // namespace

// The handlers run later, so each keeps its own copy of the settings.
void bind_audio_download_commands(CommandBindings& b, AudioDownloadSettings settings) {
  b.bind("download_audio_to_path", [settings](const CommandContext&, const Args& a) {
    return answer(download_audio(a.str("audioUrl"), a.str("filePath"), settings));
  });
  b.bind("download_audio_file", [settings](const CommandContext& ctx, const Args& a) {
    const auto chosen = dialogs::show_dialog(ctx, audio_save_dialog(a.str("suggestedName")));
    // An empty list or an empty first path ends the command as cancelled, before anything is
    // fetched.
    if (chosen.empty() || chosen.front().empty()) return CommandResult::fail("已取消保存");
    return answer(download_audio(a.str("audioUrl"), chosen.front(), settings));
  });
}

}  // namespace korval::audio_download
