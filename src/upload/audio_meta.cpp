#include "upload/audio_meta.h"

#include <fstream>
#include <memory>
#include <vector>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include "platform/directory.h"
#include "platform/file_reader.h"
#include "platform/os_error.h"
#include "upload/id3/id3v2_reader.h"
#include "upload/path_names.h"

namespace korval::upload {
namespace {

// Bytes read from a file, in a buffer that is not cleared first: filling
// it with zeros cost a fifth as much as reading the tag.
struct FileSpan {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  ByteView view() const { return {bytes.get(), size}; }
};

// Reads up to `count` bytes from `offset`; a failed read keeps what came.
// One open and positioned reads: a stream object per file cost more than
// reading a tag.
FileSpan read_span(const std::string& path, std::uint64_t offset, std::uint64_t count) {
  FileSpan out;
  platform::FileReader file;
  if (!file.open(path)) return out;
  const auto wanted =
      static_cast<std::size_t>(std::min(count, file.size() > offset ? file.size() - offset : 0));
  out.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
  while (out.size < wanted) {
    auto n = file.read_at(offset + out.size, reinterpret_cast<char*>(out.bytes.get()) + out.size,
                          wanted - out.size);
    if (!n || *n == 0) break;
    out.size += *n;
  }
  return out;
}

bool properties_reader_knows(const std::string& ext) {
  if (ext.empty()) return false;
  for (const auto& known : TagLib::FileRef::defaultFileExtensions()) {
    if (known.to8Bit(true) == ext) return true;
  }
  return false;
}

}  // namespace

void read_file_tags(const std::string& path, std::uint64_t size, Id3Tags& tags) {
  {
    const FileSpan read = read_span(path, 0, std::min(size, kMetaHeadReadBytes));
    const ByteView head = read.view();
    if (head.size() >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') read_id3v2_tag(head, tags);
    read_riff_id3_chunks(head, tags);
    if (!(tags.title.empty() || tags.label.empty())) return;
    if (size <= kMetaHeadReadBytes) {
      find_id3_tag(head, tags);
      return;
    }
  }
  // A long file: only its tail is read for a trailing tag, so a long WAV
  // recording costs no more than a short one.
  const FileSpan tail = read_span(path, size - kId3TailSearchBytes, kId3TailSearchBytes);
  find_id3_tag(tail.view(), tags);
}

double read_duration_secs(const std::string& path) {
  // The extension alone selects the reader: a file the reader does not know
  // by name is not sniffed, so an MP3 named .dat gets no duration.
  if (!properties_reader_knows(lower_extension(path))) return 0;
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
  if (ref.isNull() || ref.audioProperties() == nullptr) return 0;
  return ref.audioProperties()->lengthInMilliseconds() / 1000.0;
}

Result<AudioMeta> read_audio_meta(const std::string& path) {
  const auto size = platform::file_size(path);
  if (!size) return size.err();
  AudioMeta meta;
  meta.file_size = *size;
  read_file_tags(path, meta.file_size, meta.tags);
  meta.duration_secs = read_duration_secs(path);
  return meta;
}

OJson audio_meta_json(const AudioMeta& m) {
  const Id3Tags& t = m.tags;
  OJson j;
  j["title"] = t.title;
  j["artist"] = t.artist;
  j["album"] = t.album;
  j["genre"] = t.genre;
  j["bpm"] = t.bpm;
  j["year"] = t.year;
  j["label"] = t.label;
  j["album_artist"] = t.album_artist;
  j["key"] = t.key;
  j["isrc"] = t.isrc;
  j["comment"] = t.comment;
  j["track_number"] = t.track_number;
  j["duration_secs"] = m.duration_secs;
  j["cover_base64"] = t.cover_base64;
  j["file_size"] = m.file_size;
  return j;
}

}  // namespace korval::upload
