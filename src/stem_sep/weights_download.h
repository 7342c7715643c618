#pragma once
// A model's weight file, downloaded once into the runtime's torch folder and
// checked against its SHA-256 before the script may load it.
#include <filesystem>

#include "base/result.h"
#include "commands/command_context.h"
#include "stem_sep/model_table.h"

namespace korval::stem_sep {

inline constexpr std::uint64_t kMinWeightBytes = 1'000'000;

// Nothing to do when the file is there with more than 1,000,000 bytes.
// Concurrent runs for the same file wait for each other; each download
// goes to a name of its own and is renamed into place only when whole.
Status ensure_model_weights(const CommandContext& ctx, const std::filesystem::path& runtime_dir,
                            const ModelWeights& row);

// Removes the partial weight files that downloads cut short by the
// program's end left in the runtime's model folder, unless a running
// program is still writing them.
void remove_weight_leftovers(const std::filesystem::path& runtime_dir);

// Whether a hexadecimal digest begins with the expected digits (a whole
// digest or a prefix of at least eight digits; letter case ignored).
bool digest_matches(const std::string& actual_hex, const std::string& expected_hex);

}  // namespace korval::stem_sep
