#pragma once
// Everything the index knows about a sample, read from its path alone: no
// audio is opened.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sample_lib/sample_index_files.h"

namespace korval::sample_lib {

struct SampleKey {
  std::string name;  // sharp spelling
  std::int32_t pitch_class = 0;
  std::string scale;  // "major" or "minor"
};

// The key named by the last note-name token of the file stem.
std::optional<SampleKey> key_from_stem(std::string_view stem);
// The first number followed by "bpm" from 40 to 300, read from the left.
std::optional<std::int32_t> bpm_from_text(std::string_view lowered);
// "loop", "one_shot" or "unknown".
std::string loop_kind(std::string_view stem, std::string_view relpath, std::string_view type);
// The pack name reduced to a style name ("Deep House Vol 1" -> "deep house").
std::string genre_from_pack(std::string_view pack);
// The file name without its last extension; a leading dot alone starts no extension.
std::string_view file_stem(std::string_view file_name);

// relpath uses "/" between components and never starts with "/".
SampleItem analyze_sample(std::string_view relpath, std::uint64_t size, std::int64_t mtime,
                          std::string_view ext);

}  // namespace korval::sample_lib
