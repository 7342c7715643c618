#pragma once
// Training a genre's model and generating from it with the model script.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "commands/command_context.h"
#include "midi_lm/genre_folders.h"

namespace korval::midi_lm {

// 8..120, 30 when not given.
std::uint64_t training_epochs(std::optional<std::uint64_t> asked);
// 8..128, 32 when not given.
std::uint64_t generation_bars(std::optional<std::uint64_t> asked);

// Trains on the genre's corpus, sending "midi-lm-progress" for every JSON
// line of the script; the genre's record afterwards. One training per genre
// at a time.
Result<GenreMidiRecord> train_genre(const CommandContext& ctx, const std::string& genre,
                                    std::optional<std::uint64_t> epochs);

struct GenerateRequest {
  std::optional<std::uint64_t> bars;
  std::optional<double> bpm;
  std::optional<double> temperature;
};
struct GenerateResult {
  std::string midi_path;
  std::string json_path;
  Json payload;
};
Result<GenerateResult> generate_from_genre(const CommandContext& ctx, const std::string& genre,
                                           const GenerateRequest& request);

}  // namespace korval::midi_lm
