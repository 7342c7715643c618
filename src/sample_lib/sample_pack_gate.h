#pragma once
// Which top-level folders of the library are indexed: dance-music packs
// only, never the user's vocal takes, scraps or the DAW's own folder.
#include <string_view>

namespace korval::sample_lib {

// Exact, case-sensitive comparison with a top-level entry's name; the deny
// list wins over the allow list.
bool is_allowed_pack(std::string_view name);
// ".DS_Store", "desktop.ini", "Thumbs.db", "__MACOSX" (any case).
bool is_junk_name(std::string_view component);
// wav, aiff, aif, flac, mp3, m4a, ogg (the extension already lower-cased).
bool is_audio_extension(std::string_view lowered_ext);

}  // namespace korval::sample_lib
