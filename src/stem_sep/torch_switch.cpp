/*
 * Replaces the runtime's torch and torchaudio with the CPU or the CUDA build. The order matters:
 * the request is checked, both wheels are downloaded, the resident separator is stopped, pip
 * installs, and then the result is probed before success is reported. Failures up to the downloads
 * leave the installed torch as it was. The cached environment facts are cleared before the work
 * and again after the install.
 */
#include "stem_sep/torch_switch.h"

#include <system_error>

#include <fmt/format.h>

#include "base/text_util.h"
#include "commands/runtime_packages.h"
#include "platform/process.h"
#include "stem_sep/env_probe.h"
#include "stem_sep/nvidia_info.h"
#include "stem_sep/package_download.h"
#include "stem_sep/progress.h"
#include "stem_sep/python_command.h"
#include "stem_sep/resident_separator.h"
#include "stem_sep/runtime_location.h"
#include "stem_sep/runtime_text.h"
#include "stem_sep/torch_build.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

// pip with both output pipes drained, so a talkative install never stalls,
// ended (with everything it started) once it has run for `limit`.
Result<platform::RunResult> run_pip(const fs::path& python, std::vector<std::string> args,
                                    std::chrono::milliseconds limit) {
  // Running pip as a module of this interpreter makes the packages land in the runtime's own
  // site-packages.
  platform::ChildSpec spec = runtime_python_command(python);
  spec.args = {"-m", "pip"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  platform::RunOptions options;
  // run_process takes only the arguments from the spec, so its environment and working folder must
  // be carried over by hand.
  options.env = spec.env;
  options.cwd = spec.cwd;
  options.capture_limit = 64 * 1024;
  options.time_limit = limit;
  return platform::run_process(spec.argv(), options);
}

// Reads the build back from disk, so the message reflects what is installed and not what was asked
// for.
std::string switched_text(const fs::path& python) {
  return torch_build_tag(python) == "cuda" ? "已切换为 CUDA，可用 GPU 分离" : "已切换为 CPU";
}

}  // namespace

TorchPackages torch_packages(const std::string& backend) {
  // Any name other than "cuda" selects the CPU packages, so callers must validate the backend
  // first.
  const RuntimePackageNames& names = backend == "cuda" ? kCudaPackages : kCpuPackages;
  return {names.torch, names.torchaudio};
}

Result<std::string> switch_torch_backend(const CommandContext& ctx, const std::string& requested) {
  auto found = find_runtime_python(ctx);
  if (!found) return found.err();
  if (!found->python) return Err("客户端目录缺少 CPU 运行时，请先执行 scripts/prepare-stem-runtime-cpu.sh");
  const fs::path python = *found->python;
  // " CUDA " becomes "cuda". The result later serves as a folder name, and the branches below let
  // only the two known values through.
  const std::string backend = ascii_lower(trim_unicode_whitespace(requested));

  if (backend == "cpu") {
    clear_env_cache();
    emit_stem_progress(ctx, "准备从站点下载 CPU 版 torch…", 4);
  } else if (backend == "cuda") {
    clear_env_cache();
    // Tested before the large download, which would be of no use without a GPU.
    if (!nvidia_gpu_present(ctx)) return Err("本机未检测到 NVIDIA 显卡，无法切换 CUDA");
    // Both the version tag and the library must be there; an incomplete CUDA install goes on to be
    // downloaded and installed again.
    if (torch_has_cuda_library(python)) {
      emit_stem_progress(ctx, "本机已安装 CUDA torch，无需重复下载", 100);
      return switched_text(python);
    }
    emit_stem_progress(ctx, "准备从站点下载 GPU 包（约 2.5GB，可断点续传）…", 4);
  } else {
    return Err("backend 只能是 cpu 或 cuda");
  }

  auto runtime_dir = locate_stem_runtime(ctx);
  if (!runtime_dir) return runtime_dir.err();
  // Each backend has its own folder, and the wheels are not deleted after the install.
  const fs::path wheels = *runtime_dir / "wheels" / backend;
  std::error_code ec;
  fs::create_directories(wheels, ec);
  if (ec) return Err(io_error_text(ec));

  const TorchPackages packages = torch_packages(backend);
  const fs::path torch_wheel = wheels / packages.torch;
  const fs::path audio_wheel = wheels / packages.torchaudio;
  // The number pairs lie between the 4 reported above and the 90 reported below.
  if (auto got = download_wheel(ctx, packages.torch, torch_wheel, {8, 78}); !got) return got.err();
  if (auto got = download_wheel(ctx, packages.torchaudio, audio_wheel, {80, 88}); !got) return got.err();

  emit_stem_progress(ctx, "站点文件已就绪，正在安装到本机运行时（约 1～3 分钟）…", 90);
  const auto& limits = ctx.settings.stem_sep;
  // The resident process works with this runtime's torch, so it has to end before pip replaces the
  // files. If it cannot be stopped, nothing has been installed yet.
  if (auto stopped = stop_resident_separator(limits.end_wait_limit); !stopped) return stopped.err();
  // Both wheels go into one call so that the pair is replaced together. --no-deps keeps pip from
  // resolving dependencies over the network, and --force-reinstall replaces torch even when the
  // installed version already satisfies the request.
  auto install = run_pip(python,
                         {"install", "--no-deps", "--force-reinstall", "--no-cache-dir", torch_wheel.string(),
                          audio_wheel.string()},
                         limits.pip_limit);
  if (!install) return install.err();
  // A run ended by the limit gets its own message, which names the limit and the wheel.
  if (install->timed_out)
    return Err(fmt::format("安装 torch 超过 {} 秒仍未结束，已停止 pip。文件：{}\n请稍后重试「下载」",
                           seconds_text(limits.pip_limit), torch_wheel.string()));
  // The dependencies may already be there; without a network this run
  // fails (or is ended by the same limit) and the switch still stands when torch loads.
  (void)run_pip(python,
                {"install", "--disable-pip-version-check", "sympy==1.13.1", "typing-extensions", "networkx",
                 "jinja2", "fsspec", "filelock"},
                limits.pip_limit);
  if (install->exit_code != 0)
    return Err(fmt::format("本地 GPU/CPU 包安装失败。文件：{}\n请确认站点包完整：{}", torch_wheel.string(),
                           ctx.settings.stem_sep.runtime_site_base));

  // Runs after the install, so the files removed are leftovers and not part of a build still in
  // use.
  if (backend == "cpu") remove_cuda_libraries(python);
  // Whatever was cached since the first clearing describes the old torch.
  clear_env_cache();
  EnvProbeResult probe = probe_runtime_env(ctx, python);
  // The probe's own error text is preferred; the fixed message is used only when it is empty.
  if (!probe.demucs) return Err(probe.err.empty() ? std::string("torch 安装后环境不可用") : probe.err);
  // A successful pip run does not prove the switch, so the tag and the library are checked on disk
  // again.
  if (backend == "cuda" && !torch_has_cuda_library(python))
    return Err(
        fmt::format("已写入站点包，但运行时仍不是 CUDA 版（当前 {}）。请关掉客户端后重试「下载 GPU」。",
                    torch_build_tag(python)));
  emit_stem_progress(ctx, fmt::format("已切换为 {}", backend), 100);
  return switched_text(python);
}

}  // namespace korval::stem_sep
