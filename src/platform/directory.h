#pragma once
// Folder listings and entry kinds, without following symbolic links.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korval::platform {

enum class EntryKind { File, Folder, Other };  // Other: links, devices, pipes, missing

struct DirEntry {
  std::string name;  // raw bytes of the name
  EntryKind kind;
};

// The kind of the entry at `path` itself (a link is Other).
EntryKind entry_kind(const std::string& path);
// Whether `path` is a folder, or a regular file, following links.
bool is_folder(const std::string& path);
bool is_file(const std::string& path);
// The size of the file at `path` (following links); nullopt with `error` set
// ("{} (os error {})") when it cannot be read.
std::optional<std::uint64_t> file_size(const std::string& path, std::string& error);

// The entries of one folder ("." and ".." left out), sorted by their name
// bytes. Empty on failure, with `error` ("{} (os error {})") set when given.
std::vector<DirEntry> list_folder(const std::string& folder, std::string* error = nullptr);

// Removes a file; empty on success, else the failure text.
std::string remove_file(const std::string& path);

}  // namespace korval::platform
