#pragma once
// The title, artist and genre stored in an audio file's tag.
#include <filesystem>
#include <optional>
#include <string>

#include "tracks/track_meta.h"

namespace korval::tracks {

struct TagValues {
  std::string title;
  std::string artist;
  std::string genre;
};

// The tag format follows the file's extension: ID3v2 for mp3, MP4 metadata
// for the MP4 family, Vorbis comments for flac; other files have none here.
// None when the file has no readable tag of that format.
std::optional<TagValues> read_tag_values(const std::filesystem::path& file);

// Each non-blank tag value replaces the one taken from the name, trimmed.
void apply_tag_values(const TagValues& tag, TrackMeta& track);

}  // namespace korval::tracks
