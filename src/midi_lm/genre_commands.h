#pragma once
// The genre corpus commands: list genres, read one, write and import corpus
// files, pick files and folders, list a folder's songs.
#include <string>
#include <vector>

#include "base/bytes.h"
#include "commands/dispatcher.h"
#include "midi_lm/genre_folders.h"

namespace korval::midi_lm {

// Every genre folder under the data root whose name is already a genre name.
Result<std::vector<GenreMidiRecord>> list_genres(const CommandContext& ctx);
// The corpus file name of a song: the nine characters no file name may
// hold become "_", and ".mid" is added unless it ends so already.
std::string song_midi_file_name(const std::string& song_stem);
Result<std::string> write_song_midi(const CommandContext& ctx, const std::string& genre,
                                    const std::string& song_stem, const Bytes& data);
Result<GenreMidiRecord> import_midi(const CommandContext& ctx, const std::string& genre,
                                    const std::vector<std::string>& files);
Result<std::vector<std::string>> list_songs(const std::string& dir);

void bind_genre_commands(CommandBindings& b);

}  // namespace korval::midi_lm
