#include "upload/chunked_upload.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "http_client/api_json.h"
#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/os_error.h"
#include "upload/chunk_plan.h"
#include "upload/json_fields.h"
#include "upload/music_request.h"
#include "upload/path_names.h"
#include "upload/temp_chunks.h"
#include "upload/temp_file_id.h"
#include "upload/upload_progress.h"

namespace korval::upload {
namespace {

// An open file read chunk by chunk.
class ChunkFile {
 public:
  explicit ChunkFile(const std::string& path) {
    if (auto opened = file_.open(path); !opened) error_ = opened.error();
  }

  const std::string& error() const { return error_; }
  std::uint64_t size() const { return file_.size(); }

  // Exactly `count` bytes from `offset`; a short read is a failure.
  Outcome<Bytes> read(std::uint64_t offset, std::uint64_t count) const {
    Bytes out(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < out.size()) {
      auto read = file_.read_at(offset + got, reinterpret_cast<char*>(out.data()) + got, out.size() - got);
      if (!read) return Failure{read.error()};
      const std::size_t n = *read;
      if (n == 0) return Failure{platform::os_error_text(EIO)};
      got += n;
    }
    return out;
  }

 private:
  platform::FileReader file_;
  std::string error_;
};

std::uint64_t chunk_length(std::uint64_t index, std::uint64_t size) {
  const std::uint64_t start = index * kUploadChunkSize;
  return std::min(kUploadChunkSize, size - start);
}

std::string id_from_chunk_reply(const Json& reply, const std::string& current, bool also_upload_id) {
  const Json data = reply_data(reply);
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
Outcome<std::string> send_file_chunks(const CommandContext& ctx, const ChunkFile& file, std::string upload_id,
                                      const ChunkRoad& road, OnAccepted on_accepted, FinalText final_text) {
  const std::uint64_t n = chunk_count(file.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    auto bytes = file.read(i * kUploadChunkSize, chunk_length(i, file.size()));
    if (!bytes.ok()) return Failure{bytes.error()};
    ChunkSend send{road.token, upload_id, road.upload_name, road.content_type, road.default_text, i, n};
    ChunkOutcome sent = upload_temp_chunk(ctx, send, bytes.value());
    if (!sent.reply) return Failure{sent.retried_out ? final_text(i, sent.error) : sent.error};
    upload_id = id_from_chunk_reply(*sent.reply, upload_id, road.takes_upload_id);
    on_accepted(i, upload_id);
  }
  return upload_id;
}

}  // namespace

CommandResult calc_chunks(const std::string& file_path) {
  const auto size = platform::file_size(file_path);
  if (!size) return CommandResult::fail(size.error());
  return CommandResult::ok(chunk_count(*size));
}

CommandResult upload_audio_chunk(const CommandContext& ctx, const std::string& token,
                                 const std::string& file_path, std::uint64_t chunk_index,
                                 std::uint64_t total_chunks, const std::string& file_id) {
  ChunkFile file(file_path);
  if (!file.error().empty()) return CommandResult::fail(file.error());
  // An index whose offset does not fit in 64 bits is beyond any file.
  if (chunk_index > std::numeric_limits<std::uint64_t>::max() / kUploadChunkSize ||
      chunk_index * kUploadChunkSize >= file.size()) {
    return CommandResult::fail("chunk index out of range");
  }
  auto bytes = file.read(chunk_index * kUploadChunkSize, chunk_length(chunk_index, file.size()));
  if (!bytes.ok()) return CommandResult::fail(bytes.error());

  ChunkSend send{token,
                 file_id,
                 last_path_component(file_path).value_or("audio.mp3"),
                 "application/octet-stream",
                 "err",
                 chunk_index,
                 total_chunks};
  ChunkOutcome sent = upload_temp_chunk(ctx, send, bytes.value());
  if (!sent.reply) {
    return CommandResult::fail(sent.retried_out ? fmt::format("chunk {} failed: {}", chunk_index, sent.error)
                                                : sent.error);
  }
  OJson result;
  result["chunk_index"] = chunk_index;
  result["total_chunks"] = total_chunks;
  result["uploaded"] = true;
  result["file_id"] = id_from_chunk_reply(*sent.reply, file_id, false);
  return CommandResult::ok(result);
}

CommandResult get_upload_status(const CommandContext& ctx, const std::string& token,
                                const std::string& file_id, std::uint64_t total_chunks) {
  auto reply = fetch_music_reply(
      studio_request(http::Method::Get,
                     studio_get_url(ctx, "/api/music/uploadTempAudioStatus",
                                    {{"file_id", file_id}, {"total_chunks", std::to_string(total_chunks)}}),
                     token));
  if (!reply.ok()) return CommandResult::fail(reply.error());

  OJson uploaded = OJson::array();
  std::uint64_t total = total_chunks;
  // Another code is no failure here: the page then starts from nothing.
  if (http::is_api_success(reply.value())) {
    const Json data = reply_data(reply.value());
    const Json& list = http::json_member(data, "uploaded_chunks").is_array()
                           ? http::json_member(data, "uploaded_chunks")
                           : http::json_member(data, "uploadedChunks");
    if (list.is_array()) {
      // Parsed JSON holds every non-negative integer as unsigned.
      for (const Json& n : list) {
        if (n.is_number_unsigned()) uploaded.push_back(n.get<std::uint64_t>());
      }
    }
    for (const char* key : {"total_chunks", "totalChunks"}) {
      const Json& v = http::json_member(data, key);
      if (v.is_number_unsigned()) {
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
  auto merged = merge_temp_chunks(ctx, token, file_id, filename, fast_mode.value_or(false));
  if (!merged.ok()) return CommandResult::fail(merged.error());
  return CommandResult::ok(temp_audio_result_json(merged.value()));
}

CommandResult upload_audio_file(const CommandContext& ctx, const std::string& token,
                                const std::string& file_path) {
  const std::string upload_name = last_path_component(file_path).value_or("audio.mp3");
  ChunkFile file(file_path);
  if (!file.error().empty()) return CommandResult::fail(file.error());
  const std::uint64_t size = file.size();
  if (size == 0) return CommandResult::fail("音频文件为空");

  const std::uint64_t n = chunk_count(size);
  ChunkRoad road{token, upload_name, "application/octet-stream", "切片上传失败", true};
  auto upload_id = send_file_chunks(
      ctx, file, temp_file_id("audio"), road,
      [&](std::uint64_t i, const std::string& id) {
        const std::uint64_t uploaded = std::min((i + 1) * kUploadChunkSize, size);
        const double percent =
            std::min(static_cast<double>(uploaded) / static_cast<double>(size) * 100.0, 100.0);
        emit_music_upload_progress(ctx, {file_path, id, i, n, uploaded, size, percent, "uploading"});
      },
      [](std::uint64_t i, const std::string& e) { return fmt::format("切片 {} 上传失败: {}", i + 1, e); });
  if (!upload_id.ok()) return CommandResult::fail(upload_id.error());
  emit_music_upload_progress(ctx, {file_path, upload_id.value(), n, n, size, size, 100.0, "merging"});
  auto merged = merge_temp_chunks(ctx, token, upload_id.value(), upload_name, false);
  if (!merged.ok()) return CommandResult::fail(merged.error());
  emit_music_upload_progress(ctx, {file_path, upload_id.value(), n, n, size, size, 100.0, "done"});
  return CommandResult::ok(temp_audio_result_json(merged.value()));
}

CommandResult upload_stems(const CommandContext& ctx, const std::string& token,
                           const std::string& file_path) {
  const std::string upload_name = last_path_component(file_path).value_or("stems.zip");
  ChunkFile file(file_path);
  if (!file.error().empty()) return CommandResult::fail(file.error());
  // An empty archive sends no chunk and asks for the merge at once.
  ChunkRoad road{token, upload_name, "application/zip", "err", false};
  auto upload_id = send_file_chunks(
      ctx, file, temp_file_id("stems"), road, [](std::uint64_t, const std::string&) {},
      [](std::uint64_t i, const std::string& e) { return fmt::format("stems chunk {} failed: {}", i, e); });
  if (!upload_id.ok()) return CommandResult::fail(upload_id.error());
  auto merged = merge_temp_chunks(ctx, token, upload_id.value(), upload_name, false);
  if (!merged.ok()) return CommandResult::fail(merged.error());
  return CommandResult::ok(merged.value().file_path);
}

}  // namespace korval::upload
