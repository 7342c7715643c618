#pragma once
// The track-list commands of the tracks page: a folder of audio files, or a
// ZIP archive or text list of names, read into track records.
#include <filesystem>

#include "commands/dispatcher.h"

namespace korval::tracks {

// The folder's tracks (names, then tags), their source paths and the
// preview clips that exist for them, as a TrackFolderResult.
CommandResult track_folder_result(const std::filesystem::path& folder);
// The tracks named by a ".txt" list or the entries of a ".zip" archive.
CommandResult tracks_from_list_file(const std::filesystem::path& file);

// Both open their own dialog first.
CommandResult parse_tracks_from_folder(const CommandContext& ctx);
CommandResult parse_tracks_from_archive(const CommandContext& ctx);

}  // namespace korval::tracks
