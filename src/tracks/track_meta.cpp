#include "tracks/track_meta.h"

namespace korval::tracks {

OJson track_json(const TrackMeta& track) {
  OJson j = OJson::object();
  j["artist"] = track.artist;
  j["title"] = track.title;
  j["version"] = track.version;
  j["bpm"] = track.bpm;
  j["genre"] = track.genre;
  j["duration"] = track.duration;
  return j;
}

OJson serialize_track_list(const std::vector<TrackMeta>& tracks) {
  OJson list = OJson::array();
  for (const auto& t : tracks) list.push_back(track_json(t));
  return list;
}

std::string track_list_text(const std::vector<TrackMeta>& tracks) {
  std::string text = "[";
  for (const auto& t : tracks) {
    if (text.size() > 1) text += ',';
    // A name that is no UTF-8 shows U+FFFD rather than failing the list.
    text += track_json(t).dump(-1, ' ', false, OJson::error_handler_t::replace);
  }
  text += ']';
  return text;
}

}  // namespace korval::tracks
