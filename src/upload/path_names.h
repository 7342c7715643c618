#pragma once
// Names taken from a local path for upload forms.
#include <optional>
#include <string>
#include <string_view>

namespace korval::upload {

// The path's last component when it is a name in valid UTF-8 (trailing "/"
// and "." components do not count; ".." and the root have none).
std::optional<std::string> last_path_component(std::string_view path);

// The lower-cased text after the last dot of the last component; empty when
// there is none (a name that only begins with a dot has no extension).
std::string lower_extension(std::string_view path);

}  // namespace korval::upload
