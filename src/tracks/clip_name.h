#pragma once
// The name of a source file's preview clip, shared by the clip cutter and
// the folder reader that looks for clips made earlier.
#include <filesystem>
#include <string>

namespace korval::tracks {

// "<stem of the source's file name>.mp3"; "track.mp3" when the stem is not
// valid text.
std::string clip_file_name(const std::filesystem::path& source);

}  // namespace korval::tracks
