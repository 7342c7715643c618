#pragma once
// The studio server's temporary chunk area: one chunk request with its
// retries, and the merge that joins the chunks into one temporary file.
#include <cstdint>
#include <string>

#include "commands/command_context.h"
#include "commands/command_types.h"
#include "base/result.h"
#include "upload/temp_audio_result.h"

namespace korval::upload {

struct ChunkSend {
  std::string token;
  std::string upload_id;
  std::string upload_name;
  std::string content_type;
  std::string default_text;  // when a refusal carries no message
  std::uint64_t index = 0;
  std::uint64_t count = 0;
};

// Why a chunk was not accepted. `retried_out` is set when three attempts
// failed (the caller words the final text); otherwise the failure happened
// at once and its text stands as it is.
struct ChunkFailure {
  std::string text;
  bool retried_out = false;
};
// The accepted reply. Only a failed send is tried again (after the
// settings' retry waits); a reply that cannot be read or is no JSON ends
// the chunk at once.
Result<Json, ChunkFailure> upload_temp_chunk(const CommandContext& ctx, const ChunkSend& send,
                                             const Bytes& chunk);

Result<TempAudioResult> merge_temp_chunks(const CommandContext& ctx, const std::string& token,
                                          const std::string& upload_id, const std::string& file_name,
                                          bool fast_mode);

}  // namespace korval::upload
