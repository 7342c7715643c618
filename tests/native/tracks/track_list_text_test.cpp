// The track list's text: what the page reads, written into room made once.
#include "tracks/track_meta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korval::tracks {
namespace {

TEST(TrackListText, IsTheListAsJsonInRoomMadeOnce) {
  std::vector<TrackMeta> tracks;
  for (int i = 0; i < 20'000; ++i)
    tracks.push_back({"Artist " + std::to_string(i % 97), "Title " + std::to_string(i), "Club Mix",
                      std::to_string(80 + i % 90), i % 3 == 0 ? "House" : kNoGenre, ""});
  // Escapes only make the text longer than its room; it grows from there.
  tracks[7].title = "带\"引号\"的\\标题";
  const std::string text = track_list_text(tracks);
  EXPECT_EQ(text, serialize_track_list(tracks).dump());
  // Grown by doubling, the room ended anywhere up to twice the text.
  EXPECT_LT(text.capacity(), text.size() + text.size() / 8);
  EXPECT_EQ(track_list_text({}), "[]");
}

}  // namespace
}  // namespace korval::tracks
