/*
 * Swaps a source's extension for ".mp3", so "a.flac" and "a.wav" both give "a.mp3".
 */
#include "tracks/clip_name.h"

#include "tracks/path_text.h"
#include "base/utf8.h"

namespace korval::tracks {

std::string clip_file_name(const std::filesystem::path& source) {
  const std::string name = source.filename().string();
  std::string_view stem = name_stem(name);
  if (stem.empty() || !is_valid_utf8(stem)) stem = "track";
  // numbered_clip_name cuts these last four characters off again.
  return std::string(stem) + ".mp3";
}

}  // namespace korval::tracks
