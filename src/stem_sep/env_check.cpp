/*
 * Reports to the page how ready the stem separation runtime is for CPU and GPU work, and hands out
 * its interpreter only once demucs is usable. Both public functions first locate the runtime: a
 * failed search is returned as an error, while a folder without Python is handled as a case of its
 * own. The report then joins the environment probe with separate checks of GPU, driver, torch
 * build and weight files.
 */
#include "stem_sep/env_check.h"

#include <system_error>

#include <fmt/format.h>

#include "stem_sep/env_probe.h"
#include "stem_sep/model_table.h"
#include "stem_sep/nvidia_info.h"
#include "stem_sep/runtime_location.h"
#include "stem_sep/separation_run.h"
#include "stem_sep/torch_build.h"
#include "stem_sep/weights_download.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

// One model's file is enough. A file no larger than kMinWeightBytes counts as absent, so a stub or
// a barely begun download does not pass.
bool any_weights_on_disk(const fs::path& runtime_dir) {
  for (const char* model : {"htdemucs", "htdemucs_6s"}) {
    const fs::path p = weights_path(runtime_dir, lookup_model_weights(model)->file);
    std::error_code ec;
    // On failure file_size returns the largest possible value, which would pass the size test; the
    // check of ec after it is what rejects that case.
    if (fs::is_regular_file(p, ec) && fs::file_size(p, ec) > kMinWeightBytes && !ec) return true;
  }
  return false;
}

// The order matters: each test assumes the earlier ones passed, and the first lack found is the
// one named. With demucs usable, a GPU present and a CPU torch, the sentence offers the GPU
// package even if the driver is too old; the driver is judged only once a CUDA torch is installed.
std::string status_sentence(const CommandContext& ctx, bool demucs_ok, const std::string& probe_err,
                            bool gpu_hw, bool cuda, bool driver_ok, const std::string& dir) {
  if (!demucs_ok && !probe_err.empty()) return fmt::format("CPU 未就绪：{} · {}", probe_err, dir);
  if (!demucs_ok) return fmt::format("CPU 未就绪。目录：{}。请执行 scripts/prepare-stem-runtime-cpu.sh", dir);
  if (!gpu_hw) return fmt::format("CPU 就绪（客户端目录）· {}", dir);
  if (!cuda) return fmt::format("CPU 就绪（客户端目录）。可「下载 GPU 包」· {}", dir);
  if (driver_ok) return fmt::format("CPU+GPU 就绪 · {}", dir);
  auto versions = read_nvidia_versions(ctx);
  const std::string found =
      versions ? fmt::format("驱动 {} / CUDA {}", versions->driver, versions->cuda) : std::string("驱动过旧");
  return fmt::format("GPU 包已装，但{}，需要 550+ 驱动（CUDA 12.4）。请更新 NVIDIA 驱动 · {}", found, dir);
}

}  // namespace

Result<OJson> check_separation_env(const CommandContext& ctx) {
  auto found = find_runtime_python(ctx);
  if (!found) return found.err();
  const std::string dir = found->runtime_dir.string();
  const bool gpu_hw = nvidia_gpu_present(ctx);
  const bool driver_ok = driver_supports_cuda_12_4(read_nvidia_versions(ctx));

  OJson env = OJson::object();
  // Nothing can be probed without an interpreter, so fixed values fill the same keys as the other
  // branch and the page can read one shape.
  if (!found->python) {
    env["python"] = nullptr;
    env["demucsOk"] = false;
    env["cuda"] = false;
    env["gpuHw"] = gpu_hw;
    env["torchBackend"] = "none";
    env["message"] =
        fmt::format("未准备 CPU 运行时。请执行 scripts/prepare-stem-runtime-cpu.sh（写入 {}）", dir);
  } else {
    const fs::path& python = *found->python;
    EnvProbeResult probe = probe_runtime_env(ctx, python);
    const std::string backend = torch_build_tag(python);
    // A CUDA torch on a machine without an NVIDIA GPU gives cuda false, while torchBackend still
    // says "cuda".
    const bool cuda = gpu_hw && backend == "cuda";
    env["python"] = python.string();
    env["demucsOk"] = probe.demucs;
    env["cuda"] = cuda;
    env["gpuHw"] = gpu_hw;
    env["torchBackend"] = backend;
    env["message"] = status_sentence(ctx, probe.demucs, probe.err, gpu_hw, cuda, driver_ok, dir);
  }
  env["runtimeDir"] = dir;
  env["managed"] = true;
  env["modelOk"] = any_weights_on_disk(found->runtime_dir);
  env["cudaCdnBase"] = ctx.settings.stem_sep.runtime_site_base;
  env["driverOk"] = driver_ok;
  // The page saves MIDI of stems it imported under this folder of ours,
  // so a transcription never writes into the folder the user picked.
  env["outputRoot"] = separation_output_root(ctx).string();
  return env;
}

Result<fs::path> ensure_cpu_runtime(const CommandContext& ctx) {
  auto found = find_runtime_python(ctx);
  if (!found) return found.err();
  const std::string dir = found->runtime_dir.string();
  // Unlike in the report, a missing interpreter is an error here, because the caller needs a path
  // to run.
  if (!found->python)
    return Err(
        fmt::format("客户端目录缺少 CPU 运行时：{}\n请先执行：scripts/prepare-stem-runtime-cpu.sh", dir));
  const fs::path& python = *found->python;
  // Only a torch known to be a CPU build loses its CUDA libraries: an
  // unreadable version says nothing, and deleting would break a CUDA runtime.
  if (torch_build_tag(python) == "cpu") remove_cuda_libraries(python);
  EnvProbeResult probe = probe_runtime_env(ctx, python);
  if (probe.demucs) return python;
  return Err(fmt::format("CPU 运行时不可用（{}）：{}\n请删除该目录后重新执行 prepare-stem-runtime-cpu.sh",
                         dir, probe.err));
}

}  // namespace korval::stem_sep
