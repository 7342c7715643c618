/*
 * Cuts a path down to its last name, and that name down to its extension, as text alone without
 * asking the file system.
 */
#include "upload/path_names.h"

#include "base/text_util.h"
#include "base/utf8.h"

namespace korval::upload {

std::optional<std::string> last_path_component(std::string_view path) {
  // "a/b/", "a/b/." and "a/b" all name b.
  while (!path.empty()) {
    // Stripping repeats until neither ending is left: "a/b/./" becomes "a/b/.", then "a/b".
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (!is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::string lower_extension(std::string_view path) {
  auto name = last_path_component(path);
  if (!name) return {};
  auto dot = name->rfind('.');
  // "Song.MP3" gives "mp3", while ".hidden" has its only dot at position 0 and gives nothing.
  if (dot == std::string::npos || dot == 0) return {};
  return ascii_lower(std::string_view(*name).substr(dot + 1));
}

}  // namespace korval::upload
