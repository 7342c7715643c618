#pragma once
// lyric_video_run: the transcription script run on one song, its lines sent
// to the page as they come, the whole result returned at the end.
#include <string>

#include "base/result.h"
#include "commands/command_context.h"
#include "lyric_video/lyric_records.h"

namespace korval::lyric_video {

Result<LyricVideoResult> run_transcription(const CommandContext& ctx, const std::string& input_path);

}  // namespace korval::lyric_video
