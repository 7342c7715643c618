/*
 * Finds what a run of the model script needs and builds its command lines. The interpreter is
 * looked up first and the script second, so when both are absent the user hears about the
 * interpreter. The command builders start from the runtime's own child description and replace
 * only its arguments; they check no values, so numbers have to be checked before they get here.
 */
#include "midi_lm/model_launch.h"

#include <cmath>

#include <fmt/format.h>

#include "platform/directory.h"
#include "stem_sep/python_command.h"
#include "stem_sep/runtime_location.h"

namespace fs = std::filesystem;

namespace korval::midi_lm {

Result<fs::path> find_model_python(const CommandContext& ctx) {
  auto found = stem_sep::find_runtime_python(ctx);
  if (!found) return found.err();
  // The search can succeed and still hold no interpreter. That case gets its own message, with the
  // runtime folder in it, while a failed search passes its error on.
  if (!found->python)
    return Err(fmt::format("客户端缺少 CPU Python：{}\n请先到「音源分离」页完成 CPU 运行时",
                           found->runtime_dir.string()));
  return *found->python;
}

Result<fs::path> find_midi_lm_script(const CommandContext& ctx) {
  if (!ctx.resource_dir.empty()) {
    fs::path script = ctx.resource_dir / "scripts" / "midi_lm.py";
    if (platform::is_file(script.string())) return script;
  }
  return Err("找不到 midi_lm.py");
}

Result<ModelLaunch> find_model_launch(const CommandContext& ctx) {
  auto python = find_model_python(ctx);
  if (!python) return python.err();
  auto script = find_midi_lm_script(ctx);
  if (!script) return script.err();
  return ModelLaunch{*python, *script};
}

std::string shortest_number(double value) {
  // Negative zero compares equal to 0, but fmt would print it as "-0".
  if (value == 0) return "0";  // also -0
  return fmt::format("{}", value);
}

// Every value goes as "--name=value": one that starts with "-" (a negative
// number, a folder named so) is never read as an option of its own.
platform::ChildSpec training_command(const ModelLaunch& launch, const GenreFolders& folders,
                                     std::uint64_t epochs) {
  platform::ChildSpec spec = stem_sep::runtime_python_command(launch.python);
  // "-u" turns off Python's output buffering, so progress lines reach the pipe as they are printed
  // instead of in late blocks.
  spec.args = {"-u",
               launch.script.string(),
               "train",
               "--midi-dir=" + folders.midi.string(),
               "--out-dir=" + folders.model.string(),
               "--epochs=" + std::to_string(epochs)};
  return spec;
}

platform::ChildSpec generation_command(const ModelLaunch& launch, const GenreFolders& folders,
                                       const fs::path& out, std::uint64_t bars, double bpm,
                                       double temperature) {
  platform::ChildSpec spec = stem_sep::runtime_python_command(launch.python);
  spec.args = {"-u",
               launch.script.string(),
               "generate",
               "--ckpt=" + (folders.model / "model.pt").string(),
               "--out=" + out.string(),
               "--bars=" + std::to_string(bars),
               "--bpm=" + shortest_number(bpm),
               "--temperature=" + shortest_number(temperature)};
  return spec;
}

Status check_generation_numbers(std::optional<double> bpm, std::optional<double> temperature) {
  // The finite test is needed beside the sign test: NaN < 0 is false and positive infinity is not
  // negative, so both would pass.
  if (bpm && (!std::isfinite(*bpm) || *bpm < 0))
    return Err(fmt::format("BPM 无效：{}（应为 0 或正数，0 表示沿用训练素材的速度）", *bpm));
  if (temperature && (!std::isfinite(*temperature) || *temperature < 0))
    return Err(fmt::format("温度无效：{}（应为 0 或正数）", *temperature));
  return {};
}

}  // namespace korval::midi_lm
