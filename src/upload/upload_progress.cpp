/*
 * Turns the HTTP client's byte counts into progress events for one file. Each transfer callback is
 * reduced to the file's own bytes, added to a running count, and emitted only when the rounded
 * percentage rises or the end is reached.
 */
#include "upload/upload_progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korval::upload {

OJson music_upload_progress_json(const MusicUploadProgress& p) {
  OJson j;
  j["file_path"] = p.file_path;
  j["file_id"] = p.file_id;
  j["chunk_index"] = p.chunk_index;
  j["total_chunks"] = p.total_chunks;
  j["uploaded_bytes"] = p.uploaded_bytes;
  j["total_bytes"] = p.total_bytes;
  j["percent"] = p.percent;
  j["phase"] = p.phase;
  return j;
}

void emit_music_upload_progress(const CommandContext& ctx, const MusicUploadProgress& p) {
  try {
    ctx.emit("music-upload-progress", music_upload_progress_json(p));
  } catch (const std::exception&) {
    // The upload's result does not depend on the display.
  }
}

UploadProgressReader::UploadProgressReader(const CommandContext& ctx, std::string file_path, std::string key,
                                           std::uint64_t total)
    : ctx_(ctx), file_path_(std::move(file_path)), key_(std::move(key)), total_(total) {}

bool UploadProgressReader::on_transfer(const http::Progress& p) {
  if (p.upload_total < total_) return true;  // body size not known yet
  // Whatever the body holds beyond the file is form framing, taken as if it were all sent first.
  // With a 1000-byte file in a 1200-byte body, 700 bytes sent count as 500, and the file is
  // complete only when the whole body is.
  const std::uint64_t framing = p.upload_total - total_;
  const std::uint64_t file_sent = p.uploaded > framing ? std::min(p.uploaded - framing, total_) : 0;
  // Callbacks also come while nothing moves (waiting for the reply); only
  // new bytes count, as a read of zero bytes would.
  if (file_sent > sent_) count_upload_progress(file_sent - sent_);
  return true;
}

void UploadProgressReader::count_upload_progress(std::uint64_t n) {
  if (n == 0) return;
  // Adding is capped at the largest value, since a wrapped sum would look like a step backwards.
  const std::uint64_t reached = sent_ > std::numeric_limits<std::uint64_t>::max() - n
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : sent_ + n;
  sent_ = std::min(reached, total_);
  const std::uint64_t percent =
      total_ == 0 ? 100
                  : static_cast<std::uint64_t>(
                        std::llround(static_cast<double>(sent_) / static_cast<double>(total_) * 100.0));
  // Rounding can show 100 early: 996 of 1000 bytes is already 100 percent. The first condition
  // still lets the final event out, with the full byte count.
  if (reached >= total_ || percent > last_percent_) {
    last_percent_ = percent;
    emit_music_upload_progress(
        ctx_, {file_path_, key_, 0, 1, sent_, total_,
               static_cast<double>(std::min<std::uint64_t>(percent, 100)), "qiniu_uploading"});
  }
}

}  // namespace korval::upload
