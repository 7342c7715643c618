#pragma once
// Addresses an update may download from, and the addresses of manifest files.
#include <string>
#include <string_view>

namespace korval::update {

// https, or plain http to this machine only (127.0.0.0/8, ::1, localhost):
// update files must not travel where anyone on the way can change them.
bool is_allowed_update_url(std::string_view url);

// The folder of a manifest's files: "base/manifest.json?v=3" -> "base/files/".
// Empty when the address has no "/".
std::string manifest_files_base_url(std::string_view manifest_url);
// Each segment percent-encoded byte by byte (letters, digits and "-._~"
// stay), the segments joined with "/" again.
std::string percent_encode_path(std::string_view normalised_path);

}  // namespace korval::update
