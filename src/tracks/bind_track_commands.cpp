// The page's commands of track lists and preview clips.
#include "tracks/clip_files.h"
#include "tracks/ffmpeg_locator.h"
#include "tracks/preview_clips.h"
#include "tracks/track_commands.h"
#include "tracks/track_list_commands.h"

namespace korval::tracks {

// The handlers that need `options` copy it, because they run after this function has returned and
// its parameter is gone.
void bind_track_commands(CommandBindings& b, TrackCommandOptions options) {
  b.bind("parse_tracks_from_folder",
         [](const CommandContext& ctx, const Args&) { return parse_tracks_from_folder(ctx); });
  b.bind("parse_tracks_from_archive",
         [](const CommandContext& ctx, const Args&) { return parse_tracks_from_archive(ctx); });
  b.bind("generate_previews", [options](const CommandContext& ctx, const Args& a) {
    // The values are matched by position, so their order must follow PreviewRequest's fields;
    // start and duration are read alike, and swapping them would go unnoticed.
    PreviewRequest request{a.str("folderPath"), a.u64("startSec"), a.u64("durationSec"),
                           a.opt_str("outputDir")};
    return generate_previews(ctx, request, options.clip_time_limit);
  });
  // Without "dir" only the listed files are considered.
  b.bind("delete_clip_files", [](const CommandContext&, const Args& a) {
    return delete_clip_files(a.opt_str("dir"), a.strings("files"));
  });
  b.bind("check_ffmpeg", [options](const CommandContext& ctx, const Args&) {
    return check_ffmpeg(ctx.resource_dir, options.version_time_limit);
  });
}

}  // namespace korval::tracks
