#pragma once
// What a local audio file holds before it is uploaded: tags, cover,
// duration and size. Needs no session and makes no network call.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "commands/command_types.h"
#include "upload/id3/id3_tags.h"

namespace korval::upload {

struct AudioMeta {
  Id3Tags tags;
  double duration_secs = 0;
  std::uint64_t file_size = 0;
};

// How much of a file the tag search reads from its start.
inline constexpr std::uint64_t kMetaHeadReadBytes = 20ull * 1024 * 1024;

// Fails only when the file's metadata cannot be read (the OS error text);
// everything later is silent and leaves fields empty.
Result<AudioMeta> read_audio_meta(const std::string& path);
// The tags alone (head, RIFF chunks and the trailing search), no duration.
void read_file_tags(const std::string& path, std::uint64_t size, Id3Tags& tags);
// The audio properties reader's duration, 0 when the extension is unknown
// or the file cannot be read.
double read_duration_secs(const std::string& path);

OJson audio_meta_json(const AudioMeta& meta);

}  // namespace korval::upload
