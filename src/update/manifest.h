#pragma once
// The file manifest of an update: which files make up a version, with their
// SHA-256, and the managed Python runtime that goes with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korval::update {

struct ManifestFile {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;  // 0: the length is not compared
};

struct Manifest {
  std::vector<ManifestFile> files;
  std::string runtime_version;
  std::string runtime_url;
  std::string runtime_sha256;
};

// Largest manifest text read; a larger one is refused before parsing.
inline constexpr std::size_t kMaxManifestBytes = 2 * 1024 * 1024;

// Parses the text as it arrived (surrounding white space and leading
// byte-order marks are removed first); the reader's message on failure.
Result<Manifest> parse_manifest(std::string_view text);

// "\" read as "/", surrounding white space removed.
std::string normalise_manifest_path(std::string_view path);
// A path that stays inside the install folder: relative, no ":" and no
// empty or ".." segment.
bool is_safe_manifest_path(std::string_view normalised);

}  // namespace korval::update
