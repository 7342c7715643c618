/*
 * Sends local files to the studio server in chunks and has them merged there. upload_audio_file
 * and upload_stems run the whole sequence: open, send the chunks in order through
 * send_file_chunks, then merge under the id it returns. The other commands offer single steps, so
 * their caller carries the id from one to the next. In a whole-file upload the id starts as a
 * local temp_file_id, and a chunk's reply may replace it.
 */
#include "upload/chunked_upload.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/os_error.h"
#include "studio_server/envelope.h"
#include "studio_server/members.h"
#include "studio_server/server.h"
#include "upload/chunk_plan.h"
#include "upload/path_names.h"
#include "upload/temp_chunks.h"
#include "upload/temp_file_id.h"
#include "upload/upload_progress.h"

namespace korval::upload {
namespace {

using studio_server::data_of;
using studio_server::member;
using studio_server::string_member;

// A file read chunk by chunk.
class ChunkFile {
 public:
  // The system's text when the file cannot be opened.
  Status open(const std::string& path) { return file_.open(path); }
  std::uint64_t size() const { return file_.size(); }

  // Exactly `count` bytes from `offset`; a short read is a failure.
  Result<Bytes> read(std::uint64_t offset, std::uint64_t count) const {
    Bytes out(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < out.size()) {
      // One read may bring fewer bytes than asked, so each round continues behind what has already
      // arrived.
      auto read = file_.read_at(offset + got, reinterpret_cast<char*>(out.data()) + got, out.size() - got);
      if (!read) return read.err();
      const std::size_t n = *read;
      // The file ended before `count` bytes were read, for instance because it was shortened after
      // opening. No system error exists for that, so the text of EIO stands in; without this exit
      // the loop would not end.
      if (n == 0) return Err(platform::os_error_text(EIO));
      got += n;
    }
    return out;
  }

 private:
  platform::FileReader file_;
};

// The length of one chunk, full size except perhaps for the last: a file of 5 MiB gives 2, 2 and 1
// MiB. The index must lie inside the file, since otherwise the unsigned subtraction wraps to a
// huge number.
std::uint64_t chunk_length(std::uint64_t index, std::uint64_t size) {
  const std::uint64_t start = index * kUploadChunkSize;
  return std::min(kUploadChunkSize, size - start);
}

// Picks the id for the next request: the reply's `file_id` first, then `uploadId` where the caller
// allows it, else the current id stays in use.
std::string id_from_chunk_reply(const Json& reply, const std::string& current, bool also_upload_id) {
  const Json& data = data_of(reply);
  if (auto id = string_member(data, "file_id")) return *id;
  if (also_upload_id) {
    if (auto id = string_member(data, "uploadId")) return *id;
  }
  return current;
}

// What differs between the two whole-file roads.
struct ChunkRoad {
  std::string token;
  std::string upload_name;
  std::string content_type;
  std::string default_text;
  bool takes_upload_id;  // a reply's `uploadId` may also rename the upload
};

// Sends every chunk in order, one request at a time, with at most one chunk
// in memory; answers the upload id to merge.
template <class OnAccepted, class FinalText>
Result<std::string> send_file_chunks(const CommandContext& ctx, const ChunkFile& file, std::string upload_id,
                                     const ChunkRoad& road, OnAccepted on_accepted, FinalText final_text) {
  // An empty file gives 0 chunks, so nothing is sent and the id comes back as it was passed in.
  const std::uint64_t n = chunk_count(file.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    auto bytes = file.read(i * kUploadChunkSize, chunk_length(i, file.size()));
    if (!bytes) return bytes.err();
    ChunkSend send{road.token, upload_id, road.upload_name, road.content_type, road.default_text, i, n};
    auto sent = upload_temp_chunk(ctx, send, *bytes);
    if (!sent) {
      const ChunkFailure& failure = sent.error();
      // Only a failure that used up its retries is worded by final_text with the chunk's index;
      // other failures keep their own text.
      return Err(failure.retried_out ? final_text(i, failure.text) : failure.text);
    }
    // Must happen before the next round and before on_accepted: the following chunk, the progress
    // event and the merge all have to name the id the server answered last.
    upload_id = id_from_chunk_reply(*sent, upload_id, road.takes_upload_id);
    on_accepted(i, upload_id);
  }
  return upload_id;
}

}  // namespace

// Works from the file's size alone and never opens the file for reading chunks; an empty file
// answers 0.
CommandResult calc_chunks(const std::string& file_path) {
  const auto size = platform::file_size(file_path);
  if (!size) return CommandResult::fail(size.error());
  return CommandResult::ok(chunk_count(*size));
}

CommandResult upload_audio_chunk(const CommandContext& ctx, const std::string& token,
                                 const std::string& file_path, std::uint64_t chunk_index,
                                 std::uint64_t total_chunks, const std::string& file_id) {
  ChunkFile file;
  if (auto opened = file.open(file_path); !opened) return CommandResult::fail(opened.error());
  // An index whose offset does not fit in 64 bits is beyond any file.
  if (chunk_index > std::numeric_limits<std::uint64_t>::max() / kUploadChunkSize ||
      chunk_index * kUploadChunkSize >= file.size()) {
    // This check keeps chunk_length within its precondition. An empty file has no valid index, so
    // even 0 is refused.
    return CommandResult::fail("chunk index out of range");
  }
  auto bytes = file.read(chunk_index * kUploadChunkSize, chunk_length(chunk_index, file.size()));
  if (!bytes) return CommandResult::fail(bytes.error());

  // total_chunks is passed on as the caller gave it and is not compared with the file's own chunk
  // count.
  ChunkSend send{token,
                 file_id,
                 last_path_component(file_path).value_or("audio.mp3"),
                 "application/octet-stream",
                 "err",
                 chunk_index,
                 total_chunks};
  auto sent = upload_temp_chunk(ctx, send, *bytes);
  if (!sent) {
    const ChunkFailure& failure = sent.error();
    return CommandResult::fail(
        failure.retried_out ? fmt::format("chunk {} failed: {}", chunk_index, failure.text) : failure.text);
  }
  OJson result;
  result["chunk_index"] = chunk_index;
  result["total_chunks"] = total_chunks;
  result["uploaded"] = true;
  // The answered id can differ from the one passed in. An `uploadId` in the reply is ignored on
  // this road.
  result["file_id"] = id_from_chunk_reply(*sent, file_id, false);
  return CommandResult::ok(result);
}

CommandResult get_upload_status(const CommandContext& ctx, const std::string& token,
                                const std::string& file_id, std::uint64_t total_chunks) {
  const studio_server::Server server(ctx);
  auto reply =
      server.reply(server.get("/api/music/uploadTempAudioStatus", token,
                              {{"file_id", file_id}, {"total_chunks", std::to_string(total_chunks)}}));
  // Only a request that brought no usable reply fails the command.
  if (!reply) return CommandResult::fail(reply.error());

  OJson uploaded = OJson::array();
  // The caller's count stands unless the reply holds a usable one.
  std::uint64_t total = total_chunks;
  // Another code is no failure here: the page then starts from nothing.
  if (studio_server::is_success(*reply)) {
    const Json& data = data_of(*reply);
    // The first spelling is used only when it holds an array; otherwise the second is looked at,
    // and if that is no array either the list stays empty.
    const Json& list = member(data, "uploaded_chunks").is_array() ? member(data, "uploaded_chunks")
                                                                  : member(data, "uploadedChunks");
    if (list.is_array()) {
      // Parsed JSON holds every non-negative integer as unsigned.
      for (const Json& n : list) {
        // Negative numbers, fractions and texts are skipped one by one, without dropping the rest
        // of the list.
        if (n.is_number_unsigned()) uploaded.push_back(n.get<std::uint64_t>());
      }
    }
    for (const char* key : {"total_chunks", "totalChunks"}) {
      const Json& v = member(data, key);
      if (v.is_number_unsigned()) {
        // The first key with a non-negative integer wins, so `totalChunks` counts only when
        // `total_chunks` gives none.
        total = v.get<std::uint64_t>();
        break;
      }
    }
  }
  OJson result;
  result["file_id"] = file_id;
  result["uploaded_chunks"] = std::move(uploaded);
  result["total_chunks"] = total;
  return CommandResult::ok(result);
}

CommandResult merge_chunks(const CommandContext& ctx, const std::string& token, const std::string& file_id,
                           const std::string& filename, std::optional<bool> fast_mode) {
  // An absent fast_mode means false, the value both whole-file uploads pass.
  auto merged = merge_temp_chunks(ctx, token, file_id, filename, fast_mode.value_or(false));
  if (!merged) return CommandResult::fail(merged.error());
  return CommandResult::ok(temp_audio_result_json(*merged));
}

CommandResult upload_audio_file(const CommandContext& ctx, const std::string& token,
                                const std::string& file_path) {
  const std::string upload_name = last_path_component(file_path).value_or("audio.mp3");
  ChunkFile file;
  if (auto opened = file.open(file_path); !opened) return CommandResult::fail(opened.error());
  const std::uint64_t size = file.size();
  // Refused before anything is sent; the percentage below also divides by the size.
  if (size == 0) return CommandResult::fail("音频文件为空");

  const std::uint64_t n = chunk_count(size);
  ChunkRoad road{token, upload_name, "application/octet-stream", "切片上传失败", true};
  auto upload_id = send_file_chunks(
      ctx, file, temp_file_id("audio"), road,
      [&](std::uint64_t i, const std::string& id) {
        // The last chunk is usually shorter than a full one, so the product is capped: for 5 MiB
        // the third chunk would give 6 MiB and is reported as 5. After the first chunk the
        // percentage is 40.
        const std::uint64_t uploaded = std::min((i + 1) * kUploadChunkSize, size);
        const double percent =
            std::min(static_cast<double>(uploaded) / static_cast<double>(size) * 100.0, 100.0);
        emit_music_upload_progress(ctx, {file_path, id, i, n, uploaded, size, percent, "uploading"});
      },
      [](std::uint64_t i, const std::string& e) { return fmt::format("切片 {} 上传失败: {}", i + 1, e); });
  if (!upload_id) return CommandResult::fail(upload_id.error());
  // Sent before the merge request, with the chunk index set to n, one past the last chunk. If the
  // merge fails, this stays the last event, because "done" is sent only after a successful merge.
  emit_music_upload_progress(ctx, {file_path, *upload_id, n, n, size, size, 100.0, "merging"});
  auto merged = merge_temp_chunks(ctx, token, *upload_id, upload_name, false);
  if (!merged) return CommandResult::fail(merged.error());
  emit_music_upload_progress(ctx, {file_path, *upload_id, n, n, size, size, 100.0, "done"});
  return CommandResult::ok(temp_audio_result_json(*merged));
}

CommandResult upload_stems(const CommandContext& ctx, const std::string& token,
                           const std::string& file_path) {
  const std::string upload_name = last_path_component(file_path).value_or("stems.zip");
  ChunkFile file;
  if (auto opened = file.open(file_path); !opened) return CommandResult::fail(opened.error());
  // An empty archive sends no chunk and asks for the merge at once.
  ChunkRoad road{token, upload_name, "application/zip", "err", false};
  // Stem archives send no progress events, and their failure text counts chunks from 0, whereas
  // the audio text counts from 1.
  auto upload_id = send_file_chunks(
      ctx, file, temp_file_id("stems"), road, [](std::uint64_t, const std::string&) {},
      [](std::uint64_t i, const std::string& e) { return fmt::format("stems chunk {} failed: {}", i, e); });
  if (!upload_id) return CommandResult::fail(upload_id.error());
  auto merged = merge_temp_chunks(ctx, token, *upload_id, upload_name, false);
  if (!merged) return CommandResult::fail(merged.error());
  // Answers the merged file's path alone, not the result object that the audio upload returns.
  return CommandResult::ok(merged->file_path);
}

}  // namespace korval::upload
