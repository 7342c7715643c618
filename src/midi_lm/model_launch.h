#pragma once
// What starting the genre model script needs: the managed runtime's
// interpreter, the script beside the program, and its command lines.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/command_context.h"
#include "midi_lm/genre_folders.h"
#include "platform/child_spec.h"

namespace korval::midi_lm {

struct ModelLaunch {
  std::filesystem::path python;
  std::filesystem::path script;
};

// The runtime's interpreter; a runtime folder without one asks the user to
// finish the CPU runtime on the separation page first.
Result<std::filesystem::path> find_model_python(const CommandContext& ctx);
// <program folder>/scripts/midi_lm.py, and nowhere else: a script found by
// walking up from the working folder could be anyone's.
Result<std::filesystem::path> find_midi_lm_script(const CommandContext& ctx);
Result<ModelLaunch> find_model_launch(const CommandContext& ctx);

// A number in its shortest decimal form: 0, 120, 1.05.
std::string shortest_number(double value);

platform::ChildSpec training_command(const ModelLaunch& launch, const GenreFolders& folders,
                                     std::uint64_t epochs);
platform::ChildSpec generation_command(const ModelLaunch& launch, const GenreFolders& folders,
                                       const std::filesystem::path& out, std::uint64_t bars, double bpm,
                                       double temperature);
// A BPM and a temperature must be finite and not negative before they reach
// the script (a BPM of 0 keeps the corpus's own tempo).
Status check_generation_numbers(std::optional<double> bpm, std::optional<double> temperature);

}  // namespace korval::midi_lm
