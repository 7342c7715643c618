#include "upload/temp_chunks.h"

#include <thread>

#include "http_client/api_json.h"
#include "http_client/shared_client.h"
#include "http_client/stall_guard.h"
#include "upload/form_text_parts.h"
#include "upload/json_fields.h"
#include "upload/music_request.h"
#include "upload/upload_tuning.h"

namespace korval::upload {

ChunkOutcome upload_temp_chunk(const CommandContext& ctx, const ChunkSend& send, const Bytes& chunk) {
  std::string last_error;
  const UploadTuning tuning = upload_tuning();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    http::MultipartBody form{{
        http::TextPart{"chunk_index", std::to_string(send.index)},
        http::TextPart{"total_chunks", std::to_string(send.count)},
        http::TextPart{"file_id", send.upload_id},
        http::TextPart{"filename", send.upload_name},
        http::BytesPart{"chunk", std::string(chunk.begin(), chunk.end()), send.upload_name,
                        send.content_type},
    }};
    http::HttpResult result = http::send_with_stall_limit(
        http::shared_http_client(),
        studio_request(http::Method::Post, studio_url(ctx, "/api/music/uploadTempAudioChunk"), send.token,
                       std::move(form)),
        tuning.stall_window);
    if (!result.ok()) {
      const http::TransportError& e = result.error();
      // Only a failed send is worth another attempt; a reply that could not
      // be read, or a request the client refused to build, ends at once.
      const bool send_failed = e.kind == http::ErrorKind::Send || e.kind == http::ErrorKind::Redirect;
      if (!send_failed) return {std::nullopt, to_error_text(e), false};
      last_error = to_error_text(e);
    } else {
      auto reply = parse_music_json(result.response().text());
      if (!reply.ok()) return {std::nullopt, reply.error(), false};
      if (http::is_api_success(reply.value())) return {std::move(reply.value()), {}, false};
      last_error = http::api_error_message(reply.value(), send.default_text);
    }
    if (attempt == 1) std::this_thread::sleep_for(tuning.first_retry_wait);
    if (attempt == 2) std::this_thread::sleep_for(tuning.second_retry_wait);
  }
  return {std::nullopt, last_error, true};
}

Outcome<TempAudioResult> merge_temp_chunks(const CommandContext& ctx, const std::string& token,
                                           const std::string& upload_id, const std::string& file_name,
                                           bool fast_mode) {
  Json body = {{"file_id", upload_id}, {"filename", file_name}, {"fast_mode", fast_mode}};
  auto reply = fetch_accepted_reply(studio_request(http::Method::Post,
                                                   studio_url(ctx, "/api/music/mergeTempAudioChunks"), token,
                                                   http::json_body(compact_json(body))));
  if (!reply.ok()) return Failure{reply.error()};
  const Json data = reply_data(reply.value());
  TempAudioResult r;
  r.file_path = string_member(data, "tempPath").value_or(string_member(data, "file_path").value_or(""));
  r.message = string_member(data, "message").value_or("ok");
  const Json& whole = reply.value();
  r.id3_title = data_string_field(whole, "id3Title");
  r.id3_artist = data_string_field(whole, "id3Artist");
  if (!r.id3_artist) r.id3_artist = data_string_field(whole, "id3AlbumArtist");
  r.id3_album = data_string_field(whole, "id3Album");
  r.id3_year = data_string_field(whole, "id3Year");
  r.id3_genre = data_string_field(whole, "id3Genre");
  r.id3_bpm = data_string_field(whole, "id3Bpm");
  r.id3_cover = data_string_field(whole, "id3Cover");
  return r;
}

}  // namespace korval::upload
