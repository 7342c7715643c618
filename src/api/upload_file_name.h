#pragma once
// The file name an upload is sent under: the last component of the path,
// with "\" and "/" both separating components, as the page's paths may come
// in either form. `fallback` when the path names no file (a root, a drive,
// a path ending in "..") or the name is not valid UTF-8.
#include <string>
#include <string_view>

namespace korval::api {

std::string upload_file_name(std::string_view path, std::string_view fallback);

}  // namespace korval::api
