#pragma once
// The track-list and preview-clip commands of the page.
#include <chrono>

#include "commands/dispatcher.h"

namespace korval::tracks {

struct TrackCommandOptions {
  // ffmpeg normally cuts a clip in seconds; a run this long is stuck.
  std::chrono::milliseconds clip_time_limit = std::chrono::minutes(10);
  // "ffmpeg -version" runs on the main thread, so the window waits for it.
  std::chrono::milliseconds version_time_limit = std::chrono::seconds(15);
};

void bind_track_commands(CommandBindings& b, TrackCommandOptions options = {});

}  // namespace korval::tracks
