/*
 * Splits path text into components, and names into stem and extension, without touching the disk.
 * The results are views into the caller's text, which must outlive them. One helper finds the
 * extension's dot for both name functions, so they agree on where a name is cut.
 */
#include "tracks/path_text.h"

#include <vector>

namespace korval::tracks {

std::optional<std::string_view> last_component(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // "/a/b/" yields "", "a", "b" and "": the empty pieces are dropped and "b" is last. After the
  // final piece `start` is size + 1, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    // "." counts only as the very first component ("./x"), as in path iteration.
    if (!piece.empty() && (piece != "." || pieces.empty())) pieces.push_back(piece);
    start = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::string_view last = pieces.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

namespace {
// Position of the dot that starts the extension, or npos.
std::size_t extension_dot(std::string_view name) {
  if (name == "..") return std::string_view::npos;
  std::size_t dot = name.rfind('.');
  // ".hidden" has its only dot at 0 and stays whole.
  if (dot == 0) return std::string_view::npos;
  return dot;
}
}  // namespace

std::string_view name_stem(std::string_view name) {
  std::size_t dot = extension_dot(name);
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::optional<std::string_view> name_extension(std::string_view name) {
  std::size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) return std::nullopt;
  // For "song." this starts at the end of the name, which substr allows, and gives "".
  return name.substr(dot + 1);
}

}  // namespace korval::tracks
