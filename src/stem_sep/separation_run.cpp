#include "stem_sep/separation_run.h"

#include <system_error>

#include <fmt/format.h>

#include "base/text_util.h"
#include "platform/folders.h"
#include "stem_sep/env_check.h"
#include "stem_sep/model_table.h"
#include "stem_sep/progress.h"
#include "stem_sep/resident_separator.h"
#include "stem_sep/runtime_location.h"
#include "stem_sep/runtime_text.h"
#include "stem_sep/weights_download.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

// The input must be a file we can hand over: a folder cannot be separated,
// and a pipe or device would leave the script waiting for ever.
Status check_input(const std::string& input) {
  std::error_code ec;
  const auto status = fs::status(input, ec);
  if (ec || !fs::exists(status)) return Err(fmt::format("音频不存在：{}", quoted_argument(input)));
  if (fs::is_directory(status))
    return Err(fmt::format("所选路径是文件夹，不是音频文件：{}", quoted_argument(input)));
  if (!fs::is_regular_file(status))
    return Err(fmt::format("所选路径不是普通文件：{}", quoted_argument(input)));
  return {};
}

// `final` tells that another process would fare no better: the model hung
// while the script still reported, or the script said the input is at fault.
Result<SeparationResult> resident_attempt(const CommandContext& ctx, const SeparatorLaunch& launch,
                                          const SeparationJob& job, bool& final) {
  auto lease = acquire_resident_separator(ctx, launch);
  if (!lease) return lease.err();
  auto result = lease->request(ctx, job.input, job.out_dir, job.model, job.device);
  final = lease->stalled() || lease->input_failed();
  return result;
}

}  // namespace

fs::path separation_output_root(const CommandContext& ctx) {
  const fs::path data = ctx.settings.data_dir.empty() ? platform::data_home() : ctx.settings.data_dir;
  if (data.empty()) return {};
  return data / "korval-studio" / "stem-sep";
}

Result<SeparationResult> separate_song(const CommandContext& ctx, const std::string& input,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& device) {
  auto script = locate_separation_script(ctx);
  if (!script) return script.err();
  const fs::path out_root = separation_output_root(ctx);
  if (out_root.empty()) return Err("无法定位本机数据目录");
  std::error_code ec;
  fs::create_directories(out_root, ec);
  if (ec) return Err(io_error_text(ec));
  SeparationJob job{input, out_root.string(), model.value_or("htdemucs"), device.value_or("auto")};
  if (auto ok = check_input(input); !ok) return ok.err();
  if (!lookup_model_weights(job.model) && job.model != kUnmanagedModel)
    return Err(
        fmt::format("不支持的分离模型：{}（请选 htdemucs 或 htdemucs_6s）", quoted_argument(job.model)));
  // The device reaches the script's command line: only the page's choices
  // (an empty one, as the script reads it, means automatic).
  if (job.device != "auto" && job.device != "cpu" && job.device != "cuda" && !job.device.empty())
    return Err(fmt::format("不支持的设备：{}（请选 auto、cpu 或 cuda）", quoted_argument(job.device)));
  // The script runs in another working folder; a name like "-h.mp3" is a path there too.
  job.input = fs::absolute(input, ec).string();
  if (ec) return Err(io_error_text(ec));
  return run_separation(ctx, job, *script);
}

Result<SeparationResult> run_separation(const CommandContext& ctx, const SeparationJob& job,
                                        const fs::path& script) {
  auto python = ensure_cpu_runtime(ctx);
  if (!python) return python.err();
  auto runtime_dir = locate_stem_runtime(ctx);
  if (!runtime_dir) return runtime_dir.err();
  const SeparatorLaunch launch{*python, script, *runtime_dir / "torch"};
  if (auto row = lookup_model_weights(job.model)) {
    if (auto weights = ensure_model_weights(ctx, *runtime_dir, *row); !weights) return weights.err();
  }

  emit_stem_progress(ctx, "连接已预热的分离运行时…", 2);
  bool final = false;
  auto first = resident_attempt(ctx, launch, job, final);
  // A model that hung on this song would hang again in a new process and in
  // the one-shot: the run ends here, and the next run starts afresh. A song
  // that does not decode, or a device the machine lacks, fails in any
  // process: the warm one answers, and stays.
  if (first || final) return first;
  const std::string reason = first.error();
  if (auto stopped = stop_resident_separator(ctx.settings.stem_sep.end_wait_limit); !stopped)
    return stopped.err();
  emit_stem_progress(ctx, "常驻进程断开，正在重新加载运行时…", 2);
  auto second = resident_attempt(ctx, launch, job, final);
  if (second || final) return second;

  emit_stem_progress(ctx, fmt::format("改用一次性进程（{}）…", reason), 2);
  return run_one_shot(ctx, launch, job);
}

Result<std::string> warmup_separator(const CommandContext& ctx) {
  auto python = ensure_cpu_runtime(ctx);
  if (!python) return python.err();
  auto script = locate_separation_script(ctx);
  if (!script) return script.err();
  auto runtime_dir = locate_stem_runtime(ctx);
  if (!runtime_dir) return runtime_dir.err();
  auto lease = acquire_resident_separator(ctx, {*python, *script, *runtime_dir / "torch"});
  if (!lease) return lease.err();
  return std::string("分离运行时已预热，可直接开始分离");
}

}  // namespace korval::stem_sep
