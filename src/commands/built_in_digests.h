#pragma once
// The SHA-256 digests of the runtime packages this build was configured
// with (the KORVAL_SHA256_* options), by package file name; a package the
// build was given none for is not named.
#include <map>
#include <string>

namespace korval {

std::map<std::string, std::string> built_in_package_sha256();

}  // namespace korval
