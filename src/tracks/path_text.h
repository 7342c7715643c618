#pragma once
// File names read as text: the last component of a path, and a name's stem
// and extension. A leading "." starts a hidden name, not an extension.
#include <optional>
#include <string_view>

namespace korval::tracks {

// The last component of `path`, where any character of `separators` splits
// components; trailing separators and "." components are passed over. None
// for an empty path, a path of separators only, "." and a trailing "..".
std::optional<std::string_view> last_component(std::string_view path, std::string_view separators);

// "a.b.mp3" -> "a.b"; ".hidden" and "name" stay whole.
std::string_view name_stem(std::string_view name);
// What follows the last "." ("" for "song."), none when the name has no
// extension by the rule above.
std::optional<std::string_view> name_extension(std::string_view name);

}  // namespace korval::tracks
