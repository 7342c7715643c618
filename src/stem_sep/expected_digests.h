#pragma once
// The SHA-256 digests the downloads of the separation (runtime packages,
// model weights) must have. They are configuration: the build's settings,
// and before them a file SHA256SUMS in the runtime folder, in the form
// sha256sum writes ("<64 hex digits>  <file name>" per line; "#" begins a
// comment), so a build made without them, or a site whose packages were
// rebuilt, can be given them without building the program again.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace korval::stem_sep {

inline constexpr const char* kRuntimeDigestFile = "SHA256SUMS";

// The digests of the digest file at `path`, by file name; lines of another
// form are skipped, and a missing or unreadable file names none.
std::map<std::string, std::string> read_digest_file(const std::filesystem::path& path);

// The digest `file_name` must have: the digest file of the runtime folder
// `runtime_dir` first, then `configured[configured_key]` (the build's
// setting), if any.
std::optional<std::string> expected_digest(const std::filesystem::path& runtime_dir,
                                           const std::string& file_name,
                                           const std::map<std::string, std::string>& configured,
                                           const std::string& configured_key);

}  // namespace korval::stem_sep
