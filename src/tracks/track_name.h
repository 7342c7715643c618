#pragma once
// Track names: what a file name tells about its track, and which names are
// audio files at all.
#include <string>
#include <string_view>
#include <vector>

#include "tracks/track_meta.h"

namespace korval::tracks {

// "Artist - Title (Club Mix) 128bpm.mp3" -> artist, title, version, bpm.
// Never fails; an empty name gives an empty track.
TrackMeta parse_track_name(std::string_view name);

// A file name (no folder part) of an audio file: hidden names and names with
// a known non-audio extension are refused; a name without extension counts.
bool is_audio_file_name(std::string_view name);

// Sorted by their bytes, each name once, parsed.
std::vector<TrackMeta> tracks_from_names(std::vector<std::string> names);

}  // namespace korval::tracks
