#pragma once
// Whether two absolute URLs share scheme, host and port (default ports
// filled in, letter case of scheme and host ignored).
#include <string>

namespace korval::studio_server {

bool same_origin(const std::string& a, const std::string& b);

}  // namespace korval::studio_server
