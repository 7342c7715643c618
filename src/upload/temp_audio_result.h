#pragma once
// The result of an audio upload: where the audio now lies, and the tag
// texts the studio server read from it (chunked road only).
#include <optional>
#include <string>

#include "commands/command_types.h"

namespace korval::upload {

struct TempAudioResult {
  bool success = true;
  std::string file_path;
  std::string message;
  std::optional<std::string> id3_title, id3_artist, id3_album, id3_year, id3_genre, id3_bpm, id3_cover;
};

OJson temp_audio_result_json(const TempAudioResult& r);

}  // namespace korval::upload
