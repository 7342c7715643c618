#pragma once
// The "music-upload-progress" event and its counting for a streamed upload.
#include <cstdint>
#include <string>

#include "http_client/http_types.h"
#include "commands/command_context.h"

namespace korval::upload {

struct MusicUploadProgress {
  std::string file_path;
  std::string file_id;
  std::uint64_t chunk_index = 0;
  std::uint64_t total_chunks = 1;
  std::uint64_t uploaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  double percent = 0;
  std::string phase;
};

OJson music_upload_progress_json(const MusicUploadProgress& p);
// A page that is gone loses nothing but the display, so a failed emit is
// ignored.
void emit_music_upload_progress(const CommandContext& ctx, const MusicUploadProgress& p);

// Counts the file bytes of a direct upload as they go out and emits an
// event whenever the rounded percent rises, and once more when the last
// bytes have gone (percent 100, all bytes).
class UploadProgressReader {
 public:
  UploadProgressReader(const CommandContext& ctx, std::string file_path, std::string key,
                       std::uint64_t total);

  // The HTTP client's count of body bytes sent. The multipart framing is
  // counted as if it all came before the file, so the file's last bytes are
  // reported only once the whole body has gone out.
  bool on_transfer(const http::Progress& p);
  // `n` more file bytes went out.
  void count_upload_progress(std::uint64_t n);

 private:
  const CommandContext& ctx_;
  std::string file_path_;
  std::string key_;
  std::uint64_t sent_ = 0;
  std::uint64_t total_;
  std::uint64_t last_percent_ = 0;
};

}  // namespace korval::upload
