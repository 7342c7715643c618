#include "tracks/track_meta.h"

#include "platform/large_buffer.h"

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
  // Room for the whole list at once: a track's text is its values and what
  // an empty track writes around them, and a little more for the escapes a
  // few names need.
  static const std::size_t around = [] {
    TrackMeta empty;
    empty.genre.clear();
    return track_json(empty).dump().size() + 1;
  }();
  std::size_t length = 2;
  for (const auto& t : tracks)
    length += around + t.artist.size() + t.title.size() + t.version.size() + t.bpm.size() + t.genre.size() +
              t.duration.size();
  std::string text;
  platform::reserve_large(text, length + length / 32);
  text += '[';
  for (const auto& t : tracks) {
    if (text.size() > 1) text += ',';
    // A name that is no UTF-8 shows U+FFFD rather than failing the list.
    text += track_json(t).dump(-1, ' ', false, OJson::error_handler_t::replace);
  }
  text += ']';
  return text;
}

}  // namespace korval::tracks
