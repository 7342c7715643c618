#pragma once
// How the program knows its own preview clips. Every clip it writes carries
// a mark in its ID3v2 tag (a user text frame "KORVAL_PREVIEW") whose value
// names the clip's source; a file without the mark is the user's, and is
// never replaced nor deleted by the clip commands, whatever its name.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/held_input.h"

namespace korval::tracks {

inline constexpr const char* kClipMarkKey = "KORVAL_PREVIEW";

// The mark of the clip of `source` (a file below `folder`): a hash of the
// source's path within the folder, so the clip still belongs to it when the
// folder is moved, and no path of the user's goes out with an uploaded clip.
std::string clip_mark(const std::filesystem::path& folder, const std::filesystem::path& source);

// The mark of the MP3 at `path` (not followed through a link); none for any
// other file.
std::optional<std::string> read_clip_mark(const std::filesystem::path& path);

// The playing time of the MP3 at `path` in milliseconds; none when no audio
// frame can be read.
std::optional<int> mp3_length_ms(const std::filesystem::path& path);

// The playing time of an audio file of any format the tag reader knows; none
// when it cannot tell.
std::optional<int> audio_length_ms(const std::filesystem::path& path);
// The same of a file already opened and checked (`name` tells its format):
// read from what was opened, whatever the name points to by now.
std::optional<int> audio_length_ms(const platform::HeldInput& held, const std::filesystem::path& name);

// The clip of `source` that the program wrote into `out_dir` earlier:
// "<stem>.mp3", "<stem> (2).mp3", ... up to the first free name, the one
// marked for this source.
std::optional<std::filesystem::path> find_own_clip(const std::filesystem::path& out_dir,
                                                   const std::filesystem::path& source,
                                                   const std::string& mark);

// The n-th name of a source's clip: "<stem>.mp3", then "<stem> (n).mp3".
std::string numbered_clip_name(const std::filesystem::path& source, unsigned n);

}  // namespace korval::tracks
