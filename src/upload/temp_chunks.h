#pragma once
// The studio server's temporary chunk area: one chunk request with its
// retries, and the merge that joins the chunks into one temporary file.
#include <cstdint>
#include <string>

#include "commands/command_context.h"
#include "commands/command_types.h"
#include "upload/outcome.h"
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

// The accepted reply, or why not. `retried_out` is set when three attempts
// failed (the caller words the final text); otherwise the failure happened
// at once and its text stands as it is.
struct ChunkOutcome {
  std::optional<Json> reply;
  std::string error;
  bool retried_out = false;
};
ChunkOutcome upload_temp_chunk(const CommandContext& ctx, const ChunkSend& send, const Bytes& chunk);

Outcome<TempAudioResult> merge_temp_chunks(const CommandContext& ctx, const std::string& token,
                                           const std::string& upload_id, const std::string& file_name,
                                           bool fast_mode);

}  // namespace korval::upload
