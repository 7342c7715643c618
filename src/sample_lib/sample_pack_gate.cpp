/*
 * Sorts names for the scan by fixed tables: top-level folders pass by their exact name, while
 * deeper files are dropped first for a junk component anywhere in their path, then for an
 * extension that is not audio.
 */
#include "sample_lib/sample_pack_gate.h"

#include <algorithm>
#include <array>

#include "base/text_util.h"

namespace korval::sample_lib {
namespace {

constexpr std::array<std::string_view, 13> kAllow = {
    "Deep House Vol 1",
    "Vol 1",
    "Vol 2",
    "VinaHouse B 2",
    "LOWFREQ",
    "VinaHouseA1",
    "Sample Magic Deeper House",
    "Dubstep Vol 1",
    "VBK Collection - G House - Vol.1",
    "G House - Vol.2",
    "Future G-House",
    "Vinahouse T2023",
    // The stems of one downloaded progressive-house song.
    "Progressive House Song Stems",
};

// Vocal takes and personal folders never belong in a drum kit.
constexpr std::array<std::string_view, 8> kDeny = {
    "编曲自用", "FL Studio", "RnB Vol 1", "RnB Vol 2", "说唱干声合集", "人声干声", "个人收藏", "歌手录音",
};

constexpr std::array<std::string_view, 4> kJunk = {".ds_store", "desktop.ini", "thumbs.db", "__macosx"};
// The size must equal the number of rows: a spare row would be an empty view, and files without an
// extension would match it.
constexpr std::array<std::string_view, 7> kAudio = {"wav", "aiff", "aif", "flac", "mp3", "m4a", "ogg"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& rows, std::string_view name) {
  return std::find(rows.begin(), rows.end(), name) != rows.end();
}

}  // namespace

bool is_allowed_pack(std::string_view name) {
  if (name.empty() || contains(kDeny, name)) return false;
  return contains(kAllow, name);
}

// The whole component must match: "Thumbs.db" is lowered to "thumbs.db" and found, "my thumbs.db"
// is not.
bool is_junk_name(std::string_view component) { return contains(kJunk, ascii_lower(component)); }

bool is_audio_extension(std::string_view lowered_ext) { return contains(kAudio, lowered_ext); }

}  // namespace korval::sample_lib
