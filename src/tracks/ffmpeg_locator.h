#pragma once
// Finding the ffmpeg program and asking it for its version.
#include <chrono>
#include <filesystem>

#include "commands/dispatcher.h"

namespace korval::tracks {

// ffmpeg beside the program first, then on PATH; empty when neither has one.
std::filesystem::path find_ffmpeg(const std::filesystem::path& resource_dir);

// ffmpeg beside the program, then the copy in the user's data folder
// (`data_dir`/korval-studio/ffmpeg/ffmpeg), then on PATH; empty when none
// of them has one. The working folder is never searched.
std::filesystem::path find_ffmpeg_with_data_copy(const std::filesystem::path& resource_dir,
                                                 const std::filesystem::path& data_dir);

// The first line of "ffmpeg -version" of the first candidate that runs:
// the program found by find_ffmpeg, then the copy in the user's data folder.
CommandResult check_ffmpeg(const std::filesystem::path& resource_dir, std::chrono::milliseconds time_limit);

}  // namespace korval::tracks
