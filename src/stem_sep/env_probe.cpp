/*
 * Finds out whether a runtime's Python has numpy, torch and demucs, and which torch build it
 * carries. A recent answer for the same interpreter comes from a cache of one entry; otherwise the
 * package files are looked up, a small Python program is run under a time limit, and the two views
 * are merged. The mutex guards the entry alone and is not held during the run, so threads may
 * probe at the same time and the last to finish is kept.
 */
#include "stem_sep/env_probe.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text_util.h"
#include "base/utf8.h"
#include "platform/directory.h"
#include "platform/process.h"
#include "stem_sep/python_command.h"
#include "stem_sep/runtime_text.h"
#include "stem_sep/runtime_location.h"
#include "stem_sep/torch_build.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

using Clock = std::chrono::steady_clock;

// Run with "-I": nothing of the user's environment may change the answer.
constexpr const char* kProbeProgram = R"PY(import json, sys
r = {"demucs": False, "cuda": False, "backend": "none", "err": ""}
try:
    import importlib.util
    missing = [n for n in ("numpy", "torch", "demucs") if importlib.util.find_spec(n) is None]
    if missing:
        r["err"] = "缺少模块: " + ",".join(missing)
    else:
        r["demucs"] = True
except Exception as e:
    r["err"] = str(e)
print(json.dumps(r, ensure_ascii=False))
sys.stdout.flush()
)PY";

struct CacheEntry {
  fs::path python;
  Clock::time_point stored;
  EnvProbeResult result;
};

struct Cache {
  std::mutex mu;
  std::optional<CacheEntry> entry;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Either a package folder or a single .py module counts. This tests presence only; nothing is
// imported, so a damaged package still passes.
bool modules_on_disk(const fs::path& python) {
  const fs::path site = runtime_site_packages(python);
  for (const char* name : {"numpy", "torch", "demucs"}) {
    if (!platform::is_folder((site / name).string()) &&
        !platform::is_file((site / (std::string(name) + ".py")).string()))
      return false;
  }
  return true;
}

// The last line of the output that looks like one JSON object.
std::optional<Json> last_json_line(const std::string& out) {
  std::optional<std::string_view> found;
  std::size_t start = 0;
  // After a final newline start equals out.size(); the search then finds nothing and the loop ends
  // on an empty line. Later matches replace earlier ones, so text printed before the result does
  // no harm. Only the last candidate is parsed: if it is malformed, earlier ones are not tried.
  while (start <= out.size()) {
    std::size_t nl = out.find('\n', start);
    std::string_view line = trim_unicode_whitespace(
        std::string_view(out).substr(start, nl == std::string::npos ? nl : nl - start));
    if (line.starts_with('{') && line.ends_with('}')) found = line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!found) return std::nullopt;
  Json value = parse_outside_json(*found);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Every failure comes back as a result whose err holds the reason, so the caller has a single path
// to follow.
EnvProbeResult run_probe(const CommandContext& ctx, const fs::path& python, bool files_ok) {
  EnvProbeResult r;
  platform::ChildSpec spec = runtime_python_command(python);
  spec.args = {"-I", "-c", kProbeProgram};
  platform::RunOptions options;
  options.env = spec.env;
  options.cwd = spec.cwd;
  options.time_limit = ctx.settings.stem_sep.probe_limit;
  auto run = platform::run_process(spec.argv(), options);
  if (!run) {
    r.err = fmt::format("无法运行运行时 Python：{}", run.error());
    return r;
  }
  const std::string out = to_valid_utf8(run->out);
  const std::string err = std::string(trim_unicode_whitespace(to_valid_utf8(run->err)));
  if (run->timed_out) {
    r.err = fmt::format("运行时检测超时：{} 秒内没有结果", seconds_text(ctx.settings.stem_sep.probe_limit));
    return r;
  }
  if (auto json = last_json_line(out); json && json->is_object()) {
    // A missing key or a value of the wrong type falls back to a default, since get would throw on
    // a mismatch.
    auto flag = [&](const char* key) {
      return json->contains(key) && (*json)[key].is_boolean() && (*json)[key].get<bool>();
    };
    auto text = [&](const char* key, const char* fallback) {
      return json->contains(key) && (*json)[key].is_string() ? (*json)[key].get<std::string>()
                                                             : std::string(fallback);
    };
    r.demucs = flag("demucs");
    r.cuda = flag("cuda");
    r.backend = text("backend", "none");
    r.err = text("err", "");
    if (r.err.empty() && !r.demucs && !err.empty()) r.err = err;
    return r;
  }
  // The program ended normally but printed no usable JSON; with the packages on disk that is still
  // taken as ready.
  if (files_ok && run->exit_code == 0) {
    r.backend = torch_build_tag(python);
    r.demucs = true;
    return r;
  }
  r.err = fmt::format("运行时检测失败：{}", err.empty() ? std::string(trim_unicode_whitespace(out)) : err);
  return r;
}

}  // namespace

EnvProbeResult probe_runtime_env(const CommandContext& ctx, const fs::path& python) {
  {
    std::lock_guard lock(cache().mu);
    const auto& e = cache().entry;
    // Paths are compared as normalized text, so "/rt/./bin/python" matches "/rt/bin/python", but
    // symbolic links are not resolved.
    if (e && e->python.lexically_normal() == python.lexically_normal() &&
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - e->stored) <
            ctx.settings.stem_sep.probe_cache_life)
      return e->result;
  }
  const bool files_ok = modules_on_disk(python);
  EnvProbeResult r = run_probe(ctx, python, files_ok);
  // The torch tag replaces the program's own backend and cuda, which it prints as fixed "none" and
  // false.
  r.backend = torch_build_tag(python);
  r.cuda = r.backend == "cuda";
  // Complete files outweigh a failed or timed out run. The err text stays in place, so callers
  // must test demucs before reading err as a failure.
  if (files_ok) r.demucs = true;
  std::lock_guard lock(cache().mu);
  // Failures are stored too: a repaired runtime shows up only once the entry expires or
  // clear_env_cache is called.
  cache().entry = CacheEntry{python, Clock::now(), r};
  return r;
}

void clear_env_cache() {
  std::lock_guard lock(cache().mu);
  cache().entry.reset();
}

}  // namespace korval::stem_sep
