#include "tracks/clip_mark.h"

#include <cstdint>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

#include "platform/directory.h"
#include "platform/held_input.h"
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

// TagLib opens files by their names, and a name checked first can point at a
// pipe by the time it is opened again, whose open waits for a writer: TagLib
// reads the descriptor that was opened and checked instead. The name only
// tells it the kind of file.
class HeldFileStream : public TagLib::FileStream {
 public:
  // The stream closes what it reads, so it is given a copy of the descriptor.
  HeldFileStream(const platform::HeldInput& held, fs::path name)
      : TagLib::FileStream(held.duplicate_fd(), true), name_(std::move(name)) {}
  TagLib::FileName name() const override { return name_.c_str(); }

 private:
  fs::path name_;
};

// A regular file at `path`, opened for TagLib; nothing for a folder, pipe,
// device or a file that cannot be opened.
std::unique_ptr<HeldFileStream> open_regular(const fs::path& path) {
  auto held = platform::HeldInput::open(path.string());
  if (!held) return nullptr;
  auto stream = std::make_unique<HeldFileStream>(*held, path);
  if (!stream->isOpen()) return nullptr;
  return stream;
}

}  // namespace

std::string clip_mark(const fs::path& folder, const fs::path& source) {
  return fmt::format("{:016x}", fnv1a(source.lexically_relative(folder).string()));
}

std::optional<std::string> read_clip_mark(const fs::path& path) {
  auto stream = open_regular(path);
  if (!stream) return std::nullopt;
  TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid()) return std::nullopt;
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
  if (tag == nullptr) return std::nullopt;
  auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, kClipMarkKey);
  if (frame == nullptr || frame->fieldList().size() < 2) return std::nullopt;
  return frame->fieldList()[1].to8Bit(true);
}

std::optional<int> mp3_length_ms(const fs::path& path) {
  auto stream = open_regular(path);
  if (!stream) return std::nullopt;
  TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), true,
                          TagLib::AudioProperties::Accurate);
  if (!file.isValid() || file.audioProperties() == nullptr) return std::nullopt;
  const int length = file.audioProperties()->lengthInMilliseconds();
  if (length <= 0) return std::nullopt;
  return length;
}

std::optional<int> audio_length_ms(const fs::path& path) {
  auto held = platform::HeldInput::open(path.string());
  if (!held) return std::nullopt;
  return audio_length_ms(*held, path);
}

std::optional<int> audio_length_ms(const platform::HeldInput& held, const fs::path& name) {
  HeldFileStream stream(held, name);
  if (!stream.isOpen()) return std::nullopt;
  TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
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
