#pragma once
// Lines of items.jsonl in the exact form this program writes them, written
// and read without a general JSON tree: an index of a hundred thousand
// samples is read in about the time it takes to read the file. A line in any
// other form (another key order, blanks, other escapes, the sequence form)
// is not read here, and the general reader reads it instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sample_lib/sample_index_files.h"

namespace korval::sample_lib {

// The members of one written line. Strings are the text between the quotes,
// escapes not yet undone (only `escaped` says whether there are any).
struct WrittenItemLine {
  std::string_view id, relpath, pack, genre, type, is_loop, ext, relpath_raw;
  std::optional<std::string_view> key_name, scale;
  std::optional<std::int32_t> key_pc, bpm;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool escaped = false;
};

// The line as write_sample_item writes it (`line` must be UTF-8), or none.
std::optional<WrittenItemLine> read_written_item_line(std::string_view line);
// A JSON string's content as written back to text (its escapes undone).
std::string unescape_written(std::string_view content, bool escaped);
SampleItem item_of_written_line(const WrittenItemLine& line);

// Appends the item as one compact line, without its line end: byte for byte
// what a general JSON writer gives for the same ordered object.
void append_sample_item(std::string& out, const SampleItem& item);

}  // namespace korval::sample_lib
