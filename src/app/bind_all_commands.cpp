// Every component binds its command bodies here; a command without a body
// answers that it is not yet available in this version.
#include "app/bind_all_commands.h"

#include "ace/ace_commands.h"
#include "api/api_commands.h"
#include "audio_download/audio_download_commands.h"
#include "config/config_commands.h"
#include "contract/contract_commands.h"
#include "dialogs/dialog_commands.h"
#include "files/file_commands.h"
#include "fl_handoff/fl_handoff.h"
#include "lyric_video/lyric_video_commands.h"
#include "lyric_video/recording_files.h"
#include "midi_lm/midi_lm_commands.h"
#include "platform/folders.h"
#include "platform/output_files.h"
#include "platform/work_entries.h"
#include "tracks/track_commands.h"
#include "update/update_commands.h"
#include "sample_lib/sample_library_settings.h"
#include "stem_sep/runtime_location.h"
#include "stem_sep/stem_sep_commands.h"
#include "stem_sep/weights_download.h"
#include "suno_api/relay_commands.h"
#include "suno_upload/suno_upload_commands.h"
#include "upload/upload_commands.h"

namespace korval::app {

namespace {

// What a run that crashed left of its work in shared places is removed
// soon after the next start, and again as the program ends.
void add_leftover_sweeps() {
  // Staged outputs are written into the user's own folders: a record of each
  // in the program's data folder finds them again after a crash.
  platform::keep_staged_output_records(platform::data_home() / "KORVAL" / "staged-outputs");
  platform::add_leftover_sweep(platform::remove_abandoned_staged_outputs);
  platform::add_leftover_sweep([] {
    for (const char* prefix : {"korval-calls-", "korval-edit-", "korval-ace-"})
      platform::remove_work_folders_of_ended_runs(platform::temp_dir(), prefix);
  });
  platform::add_leftover_sweep([] { fl_handoff::remove_handoff_leftovers(platform::temp_dir()); });
  platform::add_leftover_sweep([] {
    audio_download::remove_download_leftovers(audio_download::default_audio_download_settings().temp_dir);
  });
  platform::add_leftover_sweep([] { lyric_video::remove_recording_leftovers(platform::temp_dir()); });
  platform::add_leftover_sweep([] {
    CommandContext ctx;
    ctx.resource_dir = platform::program_dir();
    if (auto runtime = stem_sep::locate_stem_runtime(ctx)) stem_sep::remove_weight_leftovers(*runtime);
  });
}

}  // namespace

CommandBindings bind_all_commands() {
  CommandBindings b;
  api::bind_api_commands(b);
  files::bind_file_commands(b);
  config::bind_config_commands(b);
  dialogs::bind_dialog_commands(b);
  upload::bind_upload_commands(b);
  contract::bind_contract_commands(b);
  sample_lib::bind_sample_lib_commands(b);
  tracks::bind_track_commands(b);
  update::bind_update_commands(b);
  suno_api::bind_relay_commands(b);
  stem_sep::bind_stem_sep_commands(b);
  fl_handoff::bind_fl_handoff_commands(b);
  ace::bind_ace_commands(b);
  suno_upload::bind_suno_upload_commands(b);
  audio_download::bind_audio_download_commands(b);
  midi_lm::bind_midi_lm_commands(b);
  lyric_video::bind_lyric_video_commands(b);
  add_leftover_sweeps();
  return b;
}

}  // namespace korval::app
