/*
 * Reads title, artist and genre through TagLib and lays them over a track parsed from its name.
 * The extension alone selects the reader, and each reader opens the file without audio properties,
 * since only tag text is used. Values are copied into strings before the TagLib file object, which
 * owns the tag, goes away. Version and BPM are left as the name gave them.
 */
#include "tracks/track_tags.h"

#include <algorithm>
#include <array>

#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

#include "base/text_util.h"
#include "tracks/path_text.h"
#include "base/utf8.h"

namespace korval::tracks {
namespace {

constexpr std::array<std::string_view, 6> kMp4Extensions = {"m4a", "m4b", "m4p", "m4v", "mp4", "isom"};

// The true asks TagLib for UTF-8; without it the text would come out as Latin-1.
std::string text(const TagLib::String& s) { return s.to8Bit(true); }

std::optional<TagValues> read_id3v2(const char* path) {
  TagLib::MPEG::File file(path, false);
  if (!file.isValid()) return std::nullopt;
  // The false keeps TagLib from creating an empty tag, so a file without one gives null and is
  // reported as having no values.
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
  if (tag == nullptr) return std::nullopt;
  TagValues v{text(tag->title()), text(tag->artist()), {}};
  // The genre as the frame holds it; the tag's own genre() would turn
  // numeric references into names.
  const TagLib::ID3v2::FrameList& genres = tag->frameList("TCON");
  // Only the first TCON frame is used; without one the genre stays empty and later replaces
  // nothing.
  if (!genres.isEmpty()) v.genre = text(genres.front()->toString());
  return v;
}

std::optional<TagValues> read_mp4(const char* path) {
  TagLib::MP4::File file(path, false);
  if (!file.isValid() || file.tag() == nullptr) return std::nullopt;
  const TagLib::MP4::Tag* tag = file.tag();
  return TagValues{text(tag->title()), text(tag->artist()), text(tag->genre())};
}

std::optional<TagValues> read_vorbis(const char* path) {
  TagLib::FLAC::File file(path, false);
  if (!file.isValid()) return std::nullopt;
  TagLib::Ogg::XiphComment* tag = file.xiphComment(false);
  if (tag == nullptr) return std::nullopt;
  return TagValues{text(tag->title()), text(tag->artist()), text(tag->genre())};
}

// A blank value keeps the field: " House " stores "House", while "  " leaves the genre the track
// already had.
void replace_if_present(const std::string& value, std::string& field) {
  std::string_view trimmed = trim_unicode_whitespace(value);
  if (!trimmed.empty()) field = trimmed;
}

}  // namespace

std::optional<TagValues> read_tag_values(const std::filesystem::path& file) {
  const std::string name = to_valid_utf8(file.filename().string());
  const std::string ext = ascii_lower(name_extension(name).value_or(""));
  // Points into `file`'s own storage, so it is valid only as long as that path is.
  const char* path = file.c_str();
  if (ext == "mp3") return read_id3v2(path);
  if (ext == "flac") return read_vorbis(path);
  if (std::find(kMp4Extensions.begin(), kMp4Extensions.end(), ext) != kMp4Extensions.end())
    return read_mp4(path);
  return std::nullopt;
}

void apply_tag_values(const TagValues& tag, TrackMeta& track) {
  replace_if_present(tag.title, track.title);
  replace_if_present(tag.artist, track.artist);
  replace_if_present(tag.genre, track.genre);
}

}  // namespace korval::tracks
