#pragma once
// Shared pieces of the track tests: audio made by the
// real ffmpeg, and stand-in programs written as shell scripts.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scripted_dialogs.h"

namespace korval::testing {

// Runs Debian's ffmpeg: a sine tone of `seconds` written to `out`, with the
// extra output arguments (metadata, codec) placed before the file name.
void make_tone(const std::filesystem::path& out, double seconds, const std::vector<std::string>& extra = {});

// An executable "#!/bin/sh" script.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace korval::testing
