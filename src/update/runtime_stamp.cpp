/*
 * Decides whether an update must fetch a runtime archive, by comparing the manifest's runtime
 * version with the stamp in the located runtime folder. The address and checksum matter only once
 * the two differ, and both are then needed unless an unstamped runtime can be adopted.
 */
#include "update/runtime_stamp.h"

#include "base/text_util.h"
#include "base/utf8.h"
#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "update/runtime_location.h"

namespace korval::update {
namespace {

std::string read_stamp(const std::filesystem::path& path) {
  // A stamp that cannot be read counts as none.
  const std::string raw = platform::read_whole_file(path).value_or("");
  if (!is_valid_utf8(raw)) return {};
  std::string_view text = trim_unicode_whitespace(raw);
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Trimmed again because white space behind a byte-order mark was out of reach of the first trim.
  return std::string(trim_unicode_whitespace(text));
}

}  // namespace

Result<std::optional<FetchRuntime>> check_runtime_stamp(const std::filesystem::path& install_dir,
                                                        const Manifest& manifest) {
  std::string version(trim_unicode_whitespace(manifest.runtime_version));
  if (version.empty()) return std::nullopt;
  auto runtime_dir = locate_runtime_dir(install_dir);
  auto stamp_path = runtime_dir / "RUNTIME_VERSION";
  std::string stamp = read_stamp(stamp_path);
  // Equality, not order: a stamp of "1.3" against a manifest of "1.2" also counts as out of date.
  if (stamp == version) return std::nullopt;

  std::string url(trim_unicode_whitespace(manifest.runtime_url));
  std::string sha(trim_unicode_whitespace(manifest.runtime_sha256));
  if (stamp.empty() && !runtime_python_in(runtime_dir).empty() && url.empty()) {
    // A runtime installed before stamps existed: adopt it as this version.
    (void)platform::write_file_atomically(stamp_path, version);
    return std::nullopt;
  }
  if (!url.empty() && !sha.empty()) return std::optional(FetchRuntime{url, sha});
  return Err("运行时有新版本，清单里没有运行时地址或校验");
}

}  // namespace korval::update
