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

// Both files are replaced whole through a temporary name, so a reader never
// sees half an index.
Status write_sample_items_file(const std::filesystem::path& path, const std::vector<SampleItem>& items);
Status write_index_manifest_file(const std::filesystem::path& path, const IndexManifest& manifest);

}  // namespace korval::sample_lib
