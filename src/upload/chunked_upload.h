#pragma once
// Files cut into 2 MiB chunks for the studio server's temporary area: whole
// audio files with progress, stem archives, and the single steps for a page
// that drives the upload itself.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_types.h"

namespace korval::upload {

CommandResult calc_chunks(const std::string& file_path);
CommandResult upload_audio_chunk(const CommandContext& ctx, const std::string& token,
                                 const std::string& file_path, std::uint64_t chunk_index,
                                 std::uint64_t total_chunks, const std::string& file_id);
CommandResult get_upload_status(const CommandContext& ctx, const std::string& token,
                                const std::string& file_id, std::uint64_t total_chunks);
CommandResult merge_chunks(const CommandContext& ctx, const std::string& token, const std::string& file_id,
                           const std::string& filename, std::optional<bool> fast_mode);
CommandResult upload_audio_file(const CommandContext& ctx, const std::string& token,
                                const std::string& file_path);
CommandResult upload_stems(const CommandContext& ctx, const std::string& token, const std::string& file_path);

}  // namespace korval::upload
