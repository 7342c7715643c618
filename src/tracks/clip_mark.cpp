#include "tracks/clip_mark.h"

#include <cstdint>

#include <fmt/format.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "platform/directory.h"
#include "tracks/clip_name.h"

namespace korval::tracks {
namespace {

namespace fs = std::filesystem;

// Names are tried up to the first free one; a folder holding this many
// files of one stem is no folder of clips.
constexpr unsigned kMaxClipNumber = 1000;

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool is_regular(const fs::path& path) {
  return platform::entry_kind(path.string()) == platform::EntryKind::File;
}

}  // namespace

std::string clip_mark(const fs::path& folder, const fs::path& source) {
  return fmt::format("{:016x}", fnv1a(source.lexically_relative(folder).string()));
}

std::optional<std::string> read_clip_mark(const fs::path& path) {
  if (!is_regular(path)) return std::nullopt;
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) return std::nullopt;
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
  if (tag == nullptr) return std::nullopt;
  auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, kClipMarkKey);
  if (frame == nullptr || frame->fieldList().size() < 2) return std::nullopt;
  return frame->fieldList()[1].to8Bit(true);
}

std::optional<int> mp3_length_ms(const fs::path& path) {
  if (!is_regular(path)) return std::nullopt;
  TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Accurate);
  if (!file.isValid() || file.audioProperties() == nullptr) return std::nullopt;
  const int length = file.audioProperties()->lengthInMilliseconds();
  if (length <= 0) return std::nullopt;
  return length;
}

std::optional<int> audio_length_ms(const fs::path& path) {
  if (!is_regular(path)) return std::nullopt;
  TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
  if (file.isNull() || file.audioProperties() == nullptr) return std::nullopt;
  const int length = file.audioProperties()->lengthInMilliseconds();
  if (length <= 0) return std::nullopt;
  return length;
}

std::string numbered_clip_name(const fs::path& source, unsigned n) {
  const std::string first = clip_file_name(source);
  if (n <= 1) return first;
  return fmt::format("{} ({}).mp3", first.substr(0, first.size() - 4), n);
}

std::optional<fs::path> find_own_clip(const fs::path& out_dir, const fs::path& source,
                                      const std::string& mark) {
  for (unsigned n = 1; n <= kMaxClipNumber; ++n) {
    const fs::path candidate = out_dir / numbered_clip_name(source, n);
    if (!platform::entry_exists(candidate)) return std::nullopt;
    if (read_clip_mark(candidate) == mark) return candidate;
  }
  return std::nullopt;
}

}  // namespace korval::tracks
