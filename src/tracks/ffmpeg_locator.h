#pragma once
// Finding the ffmpeg program and asking it for its version.
#include <chrono>
#include <filesystem>

#include "commands/dispatcher.h"

namespace korval::tracks {

// ffmpeg beside the program first, then on PATH; empty when neither has one.
std::filesystem::path find_ffmpeg(const std::filesystem::path& resource_dir);

// The first line of "ffmpeg -version" of the first candidate that runs:
// the program found by find_ffmpeg, then the copy in the user's data folder.
CommandResult check_ffmpeg(const std::filesystem::path& resource_dir, std::chrono::milliseconds time_limit);

}  // namespace korval::tracks
