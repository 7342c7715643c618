#pragma once
// Folder listings and entry kinds, without following symbolic links, and
// the single steps on entries (rename, link, remove) that need the system.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace korval::platform {

enum class EntryKind { File, Folder, Other };  // Other: links, devices, pipes, missing

struct DirEntry {
  std::string name;  // raw bytes of the name
  EntryKind kind;
};

// The kind of an entry of the given st_mode (a link is Other).
EntryKind kind_of_mode(mode_t mode);
// The kind of the entry at `path` itself (a link is Other).
EntryKind entry_kind(const std::string& path);
// Whether anything (a link included, even a dangling one) is at `path`.
bool entry_exists(const std::filesystem::path& path);
// Whether `path` is a folder, or a regular file, following links.
bool is_folder(const std::string& path);
bool is_file(const std::string& path);
// The size of the regular file at `path` (following links); "{} (os error
// {})", or the refusal of a folder, pipe or device, when it cannot be read.
Result<std::uint64_t> file_size(const std::string& path);
// Succeeds when `path` is a regular file (following links), else says why
// it is not read: checked before a reader that would wait on a pipe or read
// a device without end opens it.
Status check_regular_file(const std::string& path);
// The size and modification time (whole seconds since 1970, 0 before it)
// of whatever is at `path`, following links; none when it cannot be read.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};
std::optional<FileStamp> file_stamp(const std::string& path);
// The permission bits (rwx of owner, group, others) of `path`, following
// links; none when it cannot be read.
std::optional<unsigned> permission_bits(const std::filesystem::path& path);

// The entries of one folder ("." and ".." left out), sorted by their name
// bytes; "{} (os error {})" when it cannot be listed.
Result<std::vector<DirEntry>> list_folder(const std::string& folder);

// Failure texts below are "{} (os error {})".
Status remove_file(const std::string& path);
// Removes a folder only when it is empty.
Status remove_empty_folder(const std::filesystem::path& path);
// Creates exactly `path` (not its parents) with the given permission bits;
// an existing entry is a failure.
Status make_folder(const std::filesystem::path& path, unsigned permissions);
// Renames within one file system, replacing a file at `to`.
Status rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);
enum class Renamed { Done, OtherFileSystem };
// Like rename_entry, but two paths on different file systems are not a
// failure: nothing is done and OtherFileSystem says so, so the caller can
// copy beside `to` first and rename from there.
Result<Renamed> rename_on_one_file_system(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name for an existing file.
Status make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

}  // namespace korval::platform
