/*
 * Splits the path in one pass, collects the components that can be names and returns the last, or
 * the fallback.
 */
#include "api/upload_file_name.h"

#include <vector>

#include "base/utf8.h"

namespace korval::api {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string upload_file_name(std::string_view path, std::string_view fallback) {
  // A drive ("C:") or a UNC share ("\\server\share") is a prefix, never a name.
  std::size_t skip_components = 0;
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    // Removes just the two characters, so "C:song.mp3" gives "song.mp3".
    path.remove_prefix(2);
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // Server and share are the first two non-empty components: "\\srv\share" alone gives the
    // fallback.
    skip_components = 2;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end to close the last component; the size test comes first, so path[i]
  // stays in range.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      std::string_view part = path.substr(start, i - start);
      if (!part.empty()) {
        if (skip_components > 0)
          --skip_components;
        else if (part != ".")
          parts.push_back(part);
      }
      start = i + 1;
    }
  }
  // ".." was kept in the list to be caught here, while "." was dropped: "a/b/." gives "b".
  if (parts.empty() || parts.back() == ".." || !is_valid_utf8(parts.back())) return std::string(fallback);
  return std::string(parts.back());
}

}  // namespace korval::api
