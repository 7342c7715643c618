/*
 * Turns an upload result into the JSON object handed to the caller.
 */
#include "upload/temp_audio_result.h"

namespace korval::upload {
namespace {
// Keeps absent and empty apart: a missing tag becomes null, an empty one stays "". The tag keys
// are therefore present in every result.
OJson optional_text(const std::optional<std::string>& s) { return s ? OJson(*s) : OJson(nullptr); }
}  // namespace

OJson temp_audio_result_json(const TempAudioResult& r) {
  OJson j;
  j["success"] = r.success;
  j["file_path"] = r.file_path;
  j["message"] = r.message;
  j["id3_title"] = optional_text(r.id3_title);
  j["id3_artist"] = optional_text(r.id3_artist);
  j["id3_album"] = optional_text(r.id3_album);
  j["id3_year"] = optional_text(r.id3_year);
  j["id3_genre"] = optional_text(r.id3_genre);
  j["id3_bpm"] = optional_text(r.id3_bpm);
  j["id3_cover"] = optional_text(r.id3_cover);
  return j;
}

}  // namespace korval::upload
