/*
 * Sends one chunk of an audio file with up to three attempts, and asks the server to join the
 * chunks once they are there. Both requests name the upload by the same id, which ties the chunks
 * to their merge. The chunk road keeps its own failure type so the caller can tell used-up
 * attempts from an immediate stop; the merge makes a single request and fills a TempAudioResult.
 */
#include "upload/temp_chunks.h"

#include <thread>

#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/reply_json.h"
#include "studio_server/server.h"

namespace korval::upload {

using studio_server::data_string_field;
using studio_server::string_member;

// Blocks the calling thread during the waits between attempts. The chunk's bytes are only read, so
// they stay available for each attempt.
Result<Json, ChunkFailure> upload_temp_chunk(const CommandContext& ctx, const ChunkSend& send,
                                             const Bytes& chunk) {
  const studio_server::Server server(ctx);
  const UploadTimings& timings = ctx.settings.upload;
  std::string last_error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The form is built anew in each round because sending moves it away.
    http::MultipartBody form{{
        http::TextPart{"chunk_index", std::to_string(send.index)},
        http::TextPart{"total_chunks", std::to_string(send.count)},
        http::TextPart{"file_id", send.upload_id},
        http::TextPart{"filename", send.upload_name},
        http::BytesPart{"chunk", std::string(chunk.begin(), chunk.end()), send.upload_name,
                        send.content_type},
    }};
    http::HttpResult result =
        server.send_upload(server.post("/api/music/uploadTempAudioChunk", send.token, std::move(form)));
    if (!result) {
      const http::TransportError& e = result.error();
      // Only a failed send is worth another attempt; a reply that could not
      // be read, or a request the client refused to build, ends at once.
      const bool send_failed = e.kind == http::ErrorKind::Send || e.kind == http::ErrorKind::Redirect;
      if (!send_failed) return ChunkFailure{e.text(), false};
      last_error = e.text();
    } else {
      auto reply = studio_server::parse_reply_json(result->text());
      if (!reply) return ChunkFailure{reply.error(), false};
      if (studio_server::is_success(*reply)) return std::move(*reply);
      // A reply that parses but reports no success also leads to another attempt, with its message
      // kept in case this was the last one.
      last_error = studio_server::message_or(*reply, send.default_text);
    }
    // The waits fall after the first and second attempts only; after the third the loop ends
    // without delay.
    if (attempt == 1) std::this_thread::sleep_for(timings.first_retry_wait);
    if (attempt == 2) std::this_thread::sleep_for(timings.second_retry_wait);
  }
  // Only the last attempt's text survives; earlier ones were overwritten.
  return ChunkFailure{last_error, true};
}

Result<TempAudioResult> merge_temp_chunks(const CommandContext& ctx, const std::string& token,
                                          const std::string& upload_id, const std::string& file_name,
                                          bool fast_mode) {
  const studio_server::Server server(ctx);
  Json body = {{"file_id", upload_id}, {"filename", file_name}, {"fast_mode", fast_mode}};
  auto reply = studio_server::require_success(
      server.reply(server.post_json("/api/music/mergeTempAudioChunks", token, body)));
  if (!reply) return reply.err();
  const Json& whole = *reply;
  const Json& data = studio_server::data_of(whole);
  TempAudioResult r;
  // `tempPath` wins over `file_path` whenever it is a string, and with neither the path is empty.
  r.file_path = string_member(data, "tempPath").value_or(string_member(data, "file_path").value_or(""));
  r.message = string_member(data, "message").value_or("ok");
  r.id3_title = data_string_field(whole, "id3Title");
  r.id3_artist = data_string_field(whole, "id3Artist");
  // The album artist stands in only when no track artist was read.
  if (!r.id3_artist) r.id3_artist = data_string_field(whole, "id3AlbumArtist");
  r.id3_album = data_string_field(whole, "id3Album");
  r.id3_year = data_string_field(whole, "id3Year");
  r.id3_genre = data_string_field(whole, "id3Genre");
  r.id3_bpm = data_string_field(whole, "id3Bpm");
  r.id3_cover = data_string_field(whole, "id3Cover");
  return r;
}

}  // namespace korval::upload
