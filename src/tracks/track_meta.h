#pragma once
// One track of a track list, and the list as the page receives it.
#include <string>
#include <vector>

#include "commands/command_types.h"

namespace korval::tracks {

inline constexpr const char* kNoGenre = "无";

struct TrackMeta {
  std::string artist;
  std::string title;
  std::string version;
  std::string bpm;
  std::string genre = kNoGenre;
  std::string duration;  // nothing here measures a track

  bool operator==(const TrackMeta&) const = default;
};

OJson track_json(const TrackMeta& track);
// The list as a JSON array of track objects, in list order.
OJson serialize_track_list(const std::vector<TrackMeta>& tracks);
// The same list written as JSON text, one track at a time: an archive's list
// can hold a couple of hundred thousand tracks, and a tree of them cost
// several hundred bytes a track on top of the text.
std::string track_list_text(const std::vector<TrackMeta>& tracks);

}  // namespace korval::tracks
