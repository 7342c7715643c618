#pragma once
// What the transcription needs before it starts: the script beside the
// program and a Python that can import the speech-recognition module.
#include <filesystem>

#include "base/result.h"
#include "commands/command_context.h"

namespace korval::lyric_video {

// <program folder>/scripts/local_lyric_video.py and nowhere else: a copy
// found in the working folder or its parents could have been put there by
// anyone, and would run with the user's rights.
Result<std::filesystem::path> find_lyric_script(const CommandContext& ctx);

// The first of python3, python (looked up on PATH, absolute entries only)
// that imports faster_whisper within the probe's time limit. No interpreter
// at all and interpreters without the module are told apart.
Result<std::filesystem::path> find_whisper_python(const CommandContext& ctx);

}  // namespace korval::lyric_video
