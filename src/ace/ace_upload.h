#pragma once
// upload_ace_source: a local song made into the reference WAV of an
// ACE-Step cover and delivered to the generation node the server names.
#include <string>

#include "base/result.h"
#include "commands/command_context.h"
#include "suno_api/relay_request.h"

namespace korval::ace {

inline constexpr std::size_t kRecodeAboveBytes = 18874368;  // 18 MiB: made again at 16 kHz
inline constexpr std::size_t kMinWavBytes = 800;
inline constexpr std::size_t kMaxWavBytes = 83886080;  // 80 MiB

// The node's reply (or the ticket reply that stopped the upload), or the
// failure text the page shows. Emits "ace-cover-progress" on the way.
Result<suno_api::HttpRelayResult> upload_ace_source(const CommandContext& ctx, const std::string& token,
                                                    const std::string& file_path);

}  // namespace korval::ace
