#pragma once
// The genre data under the local application-data folder:
// korval-studio/genre-midi/<genre>/{midi,model,out}, and the record that
// describes one genre to the page.
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/command_context.h"

namespace korval::midi_lm {

struct GenreFolders {
  std::string genre;  // after the genre name rule
  std::filesystem::path root, midi, model, out;
};

// <data folder>/korval-studio/genre-midi.
Result<std::filesystem::path> genre_midi_root(const CommandContext& ctx);
// The folders of a genre (nothing created).
Result<GenreFolders> genre_folders(const CommandContext& ctx, const std::string& genre);
// As above, creating the genre folder and its midi, model and out folders.
Result<GenreFolders> ensure_genre_dirs(const CommandContext& ctx, const std::string& genre);

struct GenreMidiRecord {
  GenreFolders folders;
  std::vector<std::string> midi_files;  // sorted by their bytes
  bool has_model = false;
  Json meta;  // null when missing or not JSON
};

// The record of folders that exist (or not: a missing folder has no files).
GenreMidiRecord read_genre_record(const GenreFolders& folders);
// ensure_genre_dirs, then the record.
Result<GenreMidiRecord> read_genre_status(const CommandContext& ctx, const std::string& genre);
OJson genre_record_json(const GenreMidiRecord& record);

// Files under `dir` at any depth, links not followed, whose extension
// (lower-cased) is one of `extensions`; unreadable folders are skipped.
std::vector<std::string> files_with_extensions(const std::filesystem::path& dir,
                                               const std::vector<std::string>& extensions);

// A path as text for the page (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& p);

}  // namespace korval::midi_lm
