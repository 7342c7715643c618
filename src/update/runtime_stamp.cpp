#include "update/runtime_stamp.h"

#include <fstream>
#include <sstream>

#include "update/runtime_location.h"
#include "base/text_util.h"
#include "platform/atomic_file.h"
#include "base/utf8.h"

namespace korval {
namespace {

std::string read_stamp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string raw = ss.str();
  if (!is_valid_utf8(raw)) return {};
  std::string_view text = trim_unicode_whitespace(raw);
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return std::string(trim_unicode_whitespace(text));
}

}  // namespace

RuntimeDecision check_runtime_stamp(const std::filesystem::path& install_dir, const Manifest& manifest) {
  std::string version(trim_unicode_whitespace(manifest.runtime_version));
  if (version.empty()) return RuntimeUpToDate{};
  auto runtime_dir = locate_runtime_dir(install_dir);
  auto stamp_path = runtime_dir / "RUNTIME_VERSION";
  std::string stamp = read_stamp(stamp_path);
  if (stamp == version) return RuntimeUpToDate{};

  std::string url(trim_unicode_whitespace(manifest.runtime_url));
  std::string sha(trim_unicode_whitespace(manifest.runtime_sha256));
  if (stamp.empty() && !runtime_python_in(runtime_dir).empty() && url.empty()) {
    // A runtime installed before stamps existed: adopt it as this version.
    (void)platform::write_file_atomically(stamp_path, version);
    return RuntimeUpToDate{};
  }
  if (!url.empty() && !sha.empty()) return FetchRuntime{url, sha};
  return RuntimeError{"运行时有新版本，清单里没有运行时地址或校验"};
}

}  // namespace korval
