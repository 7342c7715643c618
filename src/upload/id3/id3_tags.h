#pragma once
// The tag fields the upload page pre-fills, filled by the ID3v2 reader.
#include <string>
#include <string_view>

namespace korval::upload {

struct Id3Tags {
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string bpm;
  std::string year;
  std::string label;
  std::string album_artist;
  std::string key;
  std::string isrc;
  std::string comment;
  std::string track_number;
  std::string cover_base64;  // "data:<mime>;base64,<text>"
};

// First value wins: several tags may be read into one record, and a later
// tag must not overwrite what an earlier one supplied. Blank values leave
// the field open for a later frame.
void set_tag_if_empty(std::string& field, std::string_view value);

}  // namespace korval::upload
