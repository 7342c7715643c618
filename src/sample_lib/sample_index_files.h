#pragma once
// The sample-library index: one SampleItem per line of items.jsonl and the
// summary of the last scan in manifest.json, both in the local data folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text_util.h"
#include "base/utf8.h"
#include "commands/command_types.h"

namespace korval::sample_lib {

struct SampleItem {
  std::string id;
  std::string relpath;
  std::string pack;
  std::string genre;
  std::string type;
  std::optional<std::string> key_name;
  std::optional<std::int32_t> key_pc;
  std::optional<std::string> scale;
  std::optional<std::int32_t> bpm;
  std::string is_loop;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string ext;
  // Only for a path whose bytes are no UTF-8 (`relpath` then shows U+FFFD
  // in their place): the path's bytes as path_bytes_text writes them, so the
  // item still leads to its file. Written as the key "relpath_raw" after the
  // thirteen keys, and only then, so indexes of UTF-8 names keep their form.
  std::string relpath_raw;

  bool operator==(const SampleItem&) const = default;
};

struct IndexManifest {
  std::uint32_t index_version = 1;
  std::string library_root;
  std::string generated_at;
  std::map<std::string, std::uint64_t> counts;
  std::vector<std::string> packs;
  std::map<std::string, std::uint64_t> type_stats;

  bool operator==(const IndexManifest&) const = default;
};

// A path's bytes as UTF-8 text that can be turned back into them: valid UTF-8
// stays as it is, "%" becomes "%25" and every byte of an invalid sequence
// "%XX" (two upper-case hexadecimal digits).
std::string path_bytes_text(std::string_view bytes);
// The bytes path_bytes_text was given, or none for a text it cannot write.
std::optional<std::string> path_bytes_of_text(std::string_view text);
// The bytes of the item's path below the library root.
std::string item_path_bytes(const SampleItem& item);

std::filesystem::path sample_index_dir();
std::filesystem::path sample_items_path();
std::filesystem::path sample_manifest_path();

OJson sample_item_json(const SampleItem& item);
OJson index_manifest_json(const IndexManifest& manifest);

// One compact line, without its line end.
std::string write_sample_item(const SampleItem& item);
// The item, or the reason the text is no readable item.
Result<SampleItem> read_sample_item(std::string_view text);
// Compact form, for replies.
std::string write_index_manifest(const IndexManifest& manifest);
// The pretty form stored in manifest.json (two-space indent, no final line end).
std::string index_manifest_file_text(const IndexManifest& manifest);
Result<IndexManifest> parse_index_manifest(std::string_view text);
// The stored manifest; absent on any failure.
std::optional<IndexManifest> read_index_manifest();

// The readable items of an items.jsonl file (unreadable lines are passed
// over); the system's text when the file cannot be read.
Result<std::vector<SampleItem>> read_sample_items_file(const std::filesystem::path& path);

// The reply of the index load written straight as JSON text,
// {"manifest":…,"items":[…]}: lines in the written form are copied as they
// stand, others read and written again; unreadable lines are passed over.
Result<std::string> sample_index_reply_text(const IndexManifest& manifest,
                                            const std::filesystem::path& items);

// Both files are replaced whole through a temporary name, so a reader never
// sees half an index.
Status write_sample_items_file(const std::filesystem::path& path, const std::vector<SampleItem>& items);
// The same for lines already written (each with its line end).
Status write_sample_items_text(const std::filesystem::path& path, const std::string& lines);
Status write_index_manifest_file(const std::filesystem::path& path, const IndexManifest& manifest);

// Calls `line_fn` with each line of items.jsonl that may hold an item: a CR
// before the LF dropped, lines that are no UTF-8 passed over, surrounding
// white space removed, empty lines passed over.
template <typename Fn>
void for_each_item_line(std::string_view text, Fn&& line_fn) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) continue;
    std::string_view trimmed = trim_unicode_whitespace(line);
    if (!trimmed.empty()) line_fn(trimmed);
  }
}

}  // namespace korval::sample_lib
