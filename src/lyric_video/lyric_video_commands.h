#pragma once
// The lyric video's commands: transcription, the recording files, the two
// exports and the footage index.
#include "commands/dispatcher.h"

namespace korval::lyric_video {

void bind_lyric_video_commands(CommandBindings& b);

}  // namespace korval::lyric_video
