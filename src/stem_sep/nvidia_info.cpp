/*
 * Asks nvidia-smi about the card and driver by running the configured candidates in order until
 * one gives a usable answer. A candidate that fails to start, times out or exits with an error is
 * passed over. The versions read here are then judged by the CUDA check, which treats missing or
 * unreadable text as no support.
 */
#include "stem_sep/nvidia_info.h"

#include <charconv>
#include <cstdint>

#include "base/text_util.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "stem_sep/runtime_text.h"

namespace korval::stem_sep {
namespace {

// The output of one candidate that started and exited with 0.
std::optional<std::string> run_candidate(const CommandContext& ctx, const std::string& program,
                                         std::vector<std::string> args) {
  args.insert(args.begin(), program);
  platform::RunOptions options;
  options.time_limit = ctx.settings.stem_sep.nvidia_smi_limit;
  auto run = platform::run_process(args, options);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  return to_valid_utf8(run->out);
}

// A decimal number with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> small_number(std::string_view s) {
  // from_chars takes no leading "+", so it is removed first.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be digits: "4x" stops early and is refused, as is a number over 32 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

bool nvidia_gpu_present(const CommandContext& ctx) {
  for (const auto& program : ctx.settings.stem_sep.nvidia_smi) {
    auto out = run_candidate(ctx, program, {"-L"});
    if (out && !trim_unicode_whitespace(*out).empty()) return true;
  }
  return false;
}

std::optional<NvidiaVersions> read_nvidia_versions(const CommandContext& ctx) {
  for (const auto& program : ctx.settings.stem_sep.nvidia_smi) {
    auto out = run_candidate(ctx, program, {});
    if (!out) continue;
    const std::string cuda = value_after_label(*out, {"CUDA UMD Version:", "CUDA Version:"});
    std::string driver = value_after_label(*out, {"Driver Version:", "KMD Version:"});
    if (!driver.empty()) return NvidiaVersions{driver, cuda};
    driver = value_after_label(*out, {"NVIDIA-SMI"});
    // The banner label is tried only once the driver labels have given nothing. A CUDA version
    // alone is enough for a result, which then has an empty driver.
    if (!driver.empty() || !cuda.empty()) return NvidiaVersions{driver, cuda};
  }
  return std::nullopt;
}

bool driver_supports_cuda_12_4(const std::optional<NvidiaVersions>& versions) {
  if (!versions) return false;
  const std::string& text = versions->cuda;
  const auto dot = text.find('.');
  // Parts are compared as numbers, so "12.10" gives minor 10 and passes, as "12.4" does. "13"
  // passes on its major alone, while "12" without a minor fails.
  auto major = small_number(std::string_view(text).substr(0, dot));
  if (!major) return false;
  if (*major > 12) return true;
  if (*major < 12 || dot == std::string::npos) return false;
  std::string_view rest = std::string_view(text).substr(dot + 1);
  auto minor = small_number(rest.substr(0, rest.find('.')));
  return minor && *minor >= 4;
}

}  // namespace korval::stem_sep
