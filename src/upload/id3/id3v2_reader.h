#pragma once
// The program's own ID3v2 reader (versions 2.2, 2.3 and 2.4). It works on
// bytes already in memory, never fails, and only fills fields that are
// still empty, so several tags can be read into one record in turn.
#include "upload/id3/id3_frames.h"
#include "upload/id3/id3_tags.h"

namespace korval::upload {

// How far from the end of a file a trailing tag is looked for.
inline constexpr std::size_t kId3TailSearchBytes = 512 * 1024;

// Reads the tag that begins at the first byte (the bytes may run on past it).
void read_id3v2_tag(ByteView bytes, Id3Tags& tags);
// Reads the first tag found in the last 512 KiB of the bytes.
void find_id3_tag(ByteView bytes, Id3Tags& tags);
// Reads every "id3 "/"ID3 " chunk of a RIFF file (WAV, AIFF-in-RIFF).
void read_riff_id3_chunks(ByteView bytes, Id3Tags& tags);

}  // namespace korval::upload
