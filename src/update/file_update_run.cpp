/*
 * Works out which installed files differ from a manifest, downloads replacements into a private
 * work folder and starts the helper that installs them. run_file_update goes through the whole
 * manifest before any replacement is downloaded, so one bad path, repeated target or missing hash
 * refuses the update early. The changed files and, when needed, the runtime archive then fill one
 * ApplySpec. Launching comes last, so a failed download never leaves the helper with half a task.
 */
#include "update/file_update_run.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "update/apply_spec.h"
#include "update/manifest.h"
#include "update/runtime_location.h"
#include "update/runtime_stamp.h"
#include "update/sha256.h"
#include "update/update_hooks.h"
#include "update/update_launch.h"
#include "update/update_progress.h"
#include "update/update_urls.h"
#include "update/verified_download.h"
#include "base/text_util.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace korval::update {
namespace fs = std::filesystem;
namespace {

// One installed file to replace: the hash is already trimmed and in lower case, and the size comes
// from the manifest and feeds the progress total.
struct ChangedFile {
  std::string url;
  fs::path target;
  std::string sha256;
  std::uint64_t size = 0;
};

// A path that cannot be examined counts as absent instead of throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Files of the "resources" folder of older layouts may lie directly in the
// install folder now; the copy that exists wins.
fs::path target_path(const fs::path& install_dir, const std::string& normalised) {
  // For "resources/a.dat" the candidates are "a.dat" and "resources/a.dat" below the install
  // folder. If neither exists, an existing "resources" folder decides for the second, otherwise
  // the first is used. Without the prefix both candidates are the same path.
  std::string_view rel = normalised;
  fs::path plain = install_dir / std::string(rel.starts_with("resources/") ? rel.substr(10) : rel);
  fs::path whole = install_dir / normalised;
  if (present(plain)) return plain;
  if (present(whole)) return whole;
  std::error_code ec;
  if (fs::is_directory(install_dir / "resources", ec)) return whole;
  return plain;
}

// The manifest text, or the failure text of its fetch.
Result<std::string> fetch_manifest(const std::string& url) {
  if (!is_allowed_update_url(url)) return Err("清单地址无效");
  http::ClientOptions options = download_client_options();
  options.max_body_bytes = kMaxManifestBytes;
  auto client = build_download_client(options);
  if (!client) return client.err();
  std::optional<long> bad_status;
  bool insecure_redirect = false;
  http::Request req;
  req.url = url;
  req.https_redirects_only = true;
  // The address is checked again on the response, because a redirect may have led away from the
  // one checked above. Returning false turns the body down.
  req.on_head = [&](const http::ResponseHead& head) {
    if (head.status < 200 || head.status > 299)
      bad_status = head.status;
    else if (!is_allowed_update_url(head.url))
      insecure_redirect = true;
    return !bad_status && !insecure_redirect;
  };
  http::HttpResult result = (*client)->send(req);
  // The callback's own findings are reported before the client's result, so a refused response
  // gets its specific text instead of a general transfer error.
  if (bad_status) return Err(fmt::format("清单不存在：HTTP {}", *bad_status));
  if (insecure_redirect) return Err("清单地址无效");
  if (!result.has_value()) {
    const auto& e = result.error();
    if (e.kind == http::ErrorKind::BodyTooLarge) return Err("清单过大");
    if (e.kind == http::ErrorKind::Body) return Err(fmt::format("清单读取失败：{}", e.text()));
    return Err(fmt::format("清单下载失败：{}", e.text()));
  }
  return result.value().text();
}

// A fresh private folder: an earlier run's leftovers go first, and nobody
// else can place files in it.
Status make_work_dir(const fs::path& work_dir) {
  std::error_code ec;
  fs::remove_all(work_dir, ec);
  // Only the parents are made here; the last level is left to make_private_dir, and its result is
  // the one that decides.
  fs::create_directories(work_dir.parent_path(), ec);
  if (auto made = platform::make_private_dir(work_dir); !made)
    return Err(fmt::format("无法创建临时目录：{}", made.error()));
  return {};
}

}  // namespace

Result<FileUpdateOutcome> run_file_update(const CommandContext& ctx, const std::string& manifest_url_arg) {
  const std::string manifest_url(trim_unicode_whitespace(manifest_url_arg));
  if (manifest_url.empty()) return Err("没有文件清单地址");

  auto text = fetch_manifest(manifest_url);
  if (!text) return text.err();
  if (text->size() > kMaxManifestBytes) return Err("清单过大");
  auto manifest = parse_manifest(*text);
  if (!manifest) return Err(fmt::format("清单无法解析：{}", manifest.error()));
  if (manifest->files.empty()) return Err("文件清单是空的");

  auto program = update_program_path(ctx);
  if (!program) return Err(fmt::format("无法定位当前程序：{}", program.error()));
  const fs::path exe = *program;
  const fs::path install_dir = exe.parent_path();
  if (install_dir.empty()) return Err("无法定位安装目录");

  const std::string base_url = manifest_files_base_url(manifest_url);
  if (base_url.empty()) return Err("清单地址无效");

  std::vector<ChangedFile> changed;
  // Compares resolved targets, not manifest paths: when "a.dat" lies directly in the install
  // folder, the entries "a.dat" and "resources/a.dat" both resolve to it, and the second is
  // refused.
  std::set<fs::path> targets;
  for (const auto& file : manifest->files) {
    const std::string normalised = normalise_manifest_path(file.path);
    if (!is_safe_manifest_path(normalised))
      return Err(fmt::format("清单路径无效：{}", quoted_argument(normalised)));
    const fs::path target = target_path(install_dir, normalised);
    // Two entries for one file would race for one download; neither can be right.
    if (!targets.insert(target.lexically_normal()).second)
      return Err(fmt::format("清单路径重复：{}", quoted_argument(normalised)));
    // Lower case because the comparison with the file's hash is an exact text match. An empty
    // value is refused before that comparison, so an empty hash can never count as equal.
    const std::string expected = ascii_lower(trim_unicode_whitespace(file.sha256));
    if (expected.empty()) return Err(fmt::format("清单缺少哈希：{}", quoted_argument(file.path)));
    if (sha256_file_hex(target) == expected) continue;
    changed.push_back({base_url + percent_encode_path(normalised), target, expected, file.size});
  }

  // Two levels: the outer result is the check's failure, the inner optional is empty when no
  // runtime has to be fetched.
  auto runtime = check_runtime_stamp(install_dir, *manifest);
  if (!runtime) return runtime.err();
  const std::optional<FetchRuntime>& fetch_runtime = *runtime;
  if (changed.empty() && !fetch_runtime) return FileUpdateOutcome::Unchanged;

  const fs::path work_dir =
      platform::temp_dir() / fmt::format("korval-studio-update-{}", platform::current_process_id());
  if (auto made = make_work_dir(work_dir); !made) return made.err();

  DownloadCounters counters;
  // The sizes are the manifest's own claims, so the sum stops at the maximum instead of wrapping
  // to a small total. The first report uses at least 1, so it never shows a total of zero.
  for (const auto& c : changed) counters.total = saturating_add(counters.total, c.size);
  emit_update_progress(ctx, 0, std::max<std::uint64_t>(counters.total, 1));

  ApplySpec spec;
  spec.pid = static_cast<std::uint32_t>(platform::current_process_id());
  spec.exe = exe.string();
  for (const auto& c : changed) {
    // Keeping the path relative to the install folder stops files of the same name from
    // overwriting each other: "x/a.dat" and "y/a.dat" stay apart in the work folder.
    const fs::path dest = work_dir / c.target.lexically_relative(install_dir);
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Err(fmt::format("无法创建临时目录：{}", platform::os_error_text(ec)));
    if (auto got = download_verified_file(c.url, dest, c.sha256, c.size, ctx, counters); !got)
      return got.err();
    spec.files.push_back({dest.string(), c.target.string(), c.sha256});
  }

  // Set even when no archive is fetched; the other runtime fields then stay empty.
  spec.runtime_version = std::string(trim_unicode_whitespace(manifest->runtime_version));
  if (fetch_runtime) {
    const fs::path zip = work_dir / "stem-runtime.zip";
    const std::string sha = ascii_lower(fetch_runtime->sha256);
    // The archive was not part of the total summed above, and 0 is passed as its size.
    if (auto got = download_verified_file(fetch_runtime->url, zip, sha, 0, ctx, counters); !got)
      return got.err();
    const fs::path runtime_dir = locate_runtime_dir(install_dir);
    spec.runtime_zip = zip.string();
    spec.runtime_dest = runtime_dir.string();
    spec.runtime_stamp = (runtime_dir / "RUNTIME_VERSION").string();
    spec.runtime_sha256 = sha;
  }

  // Executables last, so a program is never newer than the files it loads.
  // Programs here carry no ".exe": the running program's own file counts too.
  auto is_program = [&](const ApplyFile& f) {
    return ends_with_ascii_ci(f.dest, ".exe") || f.dest == spec.exe;
  };
  // Stable, so the manifest order holds within both groups: a.exe, b.dll, c.exe, d.dll becomes
  // b.dll, d.dll, a.exe, c.exe.
  std::stable_sort(spec.files.begin(), spec.files.end(),
                   [&](const ApplyFile& a, const ApplyFile& b) { return !is_program(a) && is_program(b); });

  if (auto launched = launch_update_helper(resolved_update_hooks(ctx), work_dir, spec); !launched)
    return launched.err();
  // Applied means the task was handed over; the installed files are replaced later, by the helper.
  return FileUpdateOutcome::Applied;
}

}  // namespace korval::update
