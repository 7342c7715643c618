/*
 * Registers the genre commands and adds training and generation, whose handlers read the
 * arguments, call the run functions and turn a value or an error into the command's result.
 */
#include "midi_lm/midi_lm_commands.h"

#include "midi_lm/genre_commands.h"
#include "midi_lm/model_launch.h"
#include "midi_lm/model_runs.h"

namespace korval::midi_lm {

void bind_midi_lm_commands(CommandBindings& b) {
  bind_genre_commands(b);
  b.bind("midi_lm_train", [](const CommandContext& ctx, const Args& a) {
    auto record = train_genre(ctx, a.str("genre"), a.opt_u64("epochs"));
    if (!record) return CommandResult::fail(record.error());
    return CommandResult::ok(genre_record_json(*record));
  });
  b.bind("midi_lm_generate", [](const CommandContext& ctx, const Args& a) {
    GenerateRequest request{a.opt_u64("bars"), a.opt_num("bpm"), a.opt_num("temperature")};
    // Checked before generation is called, so a negative or non-finite number is refused before
    // any work on the genre; numbers not given pass.
    if (auto numbers = check_generation_numbers(request.bpm, request.temperature); !numbers)
      return CommandResult::fail(numbers.error());
    auto result = generate_from_genre(ctx, a.str("genre"), request);
    if (!result) return CommandResult::fail(result.error());
    OJson j = OJson::object();
    j["midiPath"] = result->midi_path;
    j["jsonPath"] = result->json_path;
    j["payload"] = to_answer(result->payload);
    return CommandResult::ok(std::move(j));
  });
}

}  // namespace korval::midi_lm
