#pragma once
#include <string>
#include <string_view>

namespace korval::studio_server {

// The URL with "_=" and the current Unix time in milliseconds appended, after
// "&" when the URL already holds a "?" anywhere, else after "?". Every GET to
// the studio server goes through it so no cache between answers for the server.
std::string with_cache_buster(std::string_view url);

}  // namespace korval::studio_server
