/*
 * Finds the digest a download must match. The digest file in the runtime folder is parsed into a
 * map from file name to lowercase digest, and an entry there wins over the caller's configured
 * map. The file is read again at each lookup, so an edit to it counts from the next call on.
 */
#include "stem_sep/expected_digests.h"

#include <cctype>
#include <string_view>

#include "base/text_util.h"
#include "platform/file_reader.h"

namespace fs = std::filesystem;

namespace korval::stem_sep {
namespace {

// A digest file is a few lines; anything larger is no digest file.
constexpr std::uint64_t kDigestFileLimit = 1024 * 1024;

bool is_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  // The loop passes an empty string, so emptiness is ruled out here.
  return !s.empty();
}

}  // namespace

std::map<std::string, std::string> read_digest_file(const fs::path& path) {
  std::map<std::string, std::string> digests;
  auto text = platform::read_whole_file(path.string(), kDigestFileLimit);
  if (!text) return digests;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Trimming also drops the "\r" of a CRLF line. On a last line without "\n", end is npos and
    // substr takes all that is left.
    std::string_view line = trim_unicode_whitespace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // "<digest>  <name>", or "<digest> *<name>" for a file read as binary.
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view digest = line.substr(0, space);
    std::string_view name = line.substr(space + 1);
    if (name.starts_with(' ') || name.starts_with('*')) name.remove_prefix(1);
    if (digest.size() != 64 || !is_hex(digest) || name.empty()) continue;
    // When a name appears twice, the later line wins.
    digests[std::string(name)] = ascii_lower(std::string(digest));
  }
  return digests;
}

std::optional<std::string> expected_digest(const fs::path& runtime_dir, const std::string& file_name,
                                           const std::map<std::string, std::string>& configured,
                                           const std::string& configured_key) {
  if (!runtime_dir.empty()) {
    const auto from_file = read_digest_file(runtime_dir / kRuntimeDigestFile);
    if (auto it = from_file.find(file_name); it != from_file.end()) return it->second;
  }
  auto it = configured.find(configured_key);
  // A blank setting counts as unset. Any other value is returned trimmed but with its form
  // unchecked, which is left to the caller.
  if (it == configured.end() || trim_unicode_whitespace(it->second).empty()) return std::nullopt;
  return std::string(trim_unicode_whitespace(it->second));
}

}  // namespace korval::stem_sep
