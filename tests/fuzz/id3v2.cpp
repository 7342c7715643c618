// The ID3v2 reader: any bytes are read without leaving the buffer, without
// a crash and without an allocation beyond the size of the input; what it
// fills is valid UTF-8.
#include "base/utf8.h"
#include "fuzz_support.h"
#include "upload/id3/id3_frames.h"
#include "upload/id3/id3v2_reader.h"

namespace {

void require_text(const korval::upload::Id3Tags& t) {
  for (const std::string* field : {&t.title, &t.artist, &t.album, &t.genre, &t.bpm, &t.year, &t.label,
                                   &t.album_artist, &t.key, &t.isrc, &t.comment, &t.track_number})
    korval::fuzz::require(korval::is_valid_utf8(*field), "tag fields are UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace up = korval::upload;
  up::ByteView bytes(data, size);
  up::Id3Tags tags;
  // The same order the metadata command uses on a file's first bytes.
  up::read_id3v2_tag(bytes, tags);
  up::read_riff_id3_chunks(bytes, tags);
  up::find_id3_tag(bytes, tags);
  require_text(tags);
  // Frame readers on the raw input as a body.
  korval::fuzz::require(korval::is_valid_utf8(up::decode_id3_text(bytes)), "decoded text is UTF-8");
  if (auto comment = up::read_comment_frame(bytes))
    korval::fuzz::require(korval::is_valid_utf8(*comment), "comment is UTF-8");
  (void)up::read_apic_frame(bytes);
  return 0;
}
