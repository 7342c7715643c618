#pragma once
// The records of the previous scan as an incremental scan reuses them: found
// by the bytes of their path, compared by size and time, and written again as
// they stand. The file is read on several threads, and no record is turned
// into an item unless its line is in another form than this program writes.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reader.h"
#include "platform/large_buffer.h"

namespace korval::sample_lib {

struct OldRecord {
  static constexpr std::size_t kRebuilt = static_cast<std::size_t>(-1);

  std::string_view key;  // the bytes of the path below the root
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string_view line;  // the record as written, without its line end
  // Where `line` starts in the file's text when it is that text's own bytes
  // (the usual line); kRebuilt when it was written anew from another form.
  std::size_t at = kRebuilt;
  std::string_view type;
  std::string_view pack;
  std::size_t hash = 0;
};

class PreviousItems {
 public:
  // Reads items.jsonl with `threads` threads (at least one); an unreadable
  // file leaves none. Of two records of one path the later one counts.
  void load(const std::filesystem::path& path, std::size_t threads);
  const OldRecord* find(std::string_view path_bytes) const;
  // The file's text as read, and the version of the file it was read from
  // (none when the file changed while it was read, or none was read).
  std::string_view text() const { return {text_.data(), text_size_}; }
  const std::optional<platform::FileVersion>& version() const { return version_; }

 private:
  // The file's bytes, read in slices by the threads that then read its lines.
  bool read_text(const std::filesystem::path& path, std::size_t parts);

  platform::LargeBuffer text_;
  std::size_t text_size_ = 0;
  std::optional<platform::FileVersion> version_;
  // The records of each slice of the file, in file order, and the text of
  // those rebuilt from lines in another form.
  std::vector<std::vector<OldRecord, platform::LargeAllocator<OldRecord>>> records_;
  std::vector<std::deque<std::string>> owned_;
  // Open addressing over the records; empty slots hold none. Each slot
  // keeps its record's hash, so a probe that passes over another path reads
  // neither that record nor its text (both far apart in memory).
  struct Slot {
    std::size_t hash = 0;
    const OldRecord* record = nullptr;
  };
  std::vector<Slot, platform::LargeAllocator<Slot>> slots_;
};

}  // namespace korval::sample_lib
