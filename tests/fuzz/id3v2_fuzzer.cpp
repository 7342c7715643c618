// libFuzzer entry for the ID3v2 reader: every byte string must be read
// without leaving the buffer, without a crash and without an allocation
// beyond the size of the input.
#include <cstddef>
#include <cstdint>

#include "upload/id3/id3v2_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korval::upload::ByteView bytes(data, size);
  korval::upload::Id3Tags tags;
  // The same order the metadata command uses on a file's first bytes.
  korval::upload::read_id3v2_tag(bytes, tags);
  korval::upload::read_riff_id3_chunks(bytes, tags);
  korval::upload::find_id3_tag(bytes, tags);
  // Frame readers on the raw input as a body.
  (void)korval::upload::decode_id3_text(bytes);
  (void)korval::upload::read_comment_frame(bytes);
  (void)korval::upload::read_apic_frame(bytes);
  return 0;
}
