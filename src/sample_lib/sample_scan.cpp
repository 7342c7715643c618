#include "sample_lib/sample_scan.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text_util.h"
#include "base/utf8.h"
#include "config/config.h"
#include "platform/atomic_file.h"
#include "platform/directory.h"
#include "platform/folder_reader.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "sample_lib/sample_analysis.h"
#include "sample_lib/sample_pack_gate.h"
#include "stem_sep/runtime_text.h"

namespace korval::sample_lib {
namespace {

namespace fs = std::filesystem;

void bump_counter(std::map<std::string, std::uint64_t>& counts, const std::string& name,
                  std::uint64_t n = 1) {
  counts[name] += n;
}

// The extension after the last dot of the name, lower-cased; none for a
// name without a dot, a name whose only dot leads it, or bytes that are no text.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return ascii_lower(ext);
}

bool has_junk_component(std::string_view relpath) {
  while (true) {
    const auto slash = relpath.find('/');
    if (is_junk_name(relpath.substr(0, slash))) return true;
    if (slash == std::string_view::npos) return false;
    relpath.remove_prefix(slash + 1);
  }
}

struct ScanState {
  std::unordered_map<std::string, SampleItem> previous;
  std::map<std::string, std::uint64_t> counts;
  std::map<std::string, std::uint64_t> type_stats;
  std::vector<std::string> packs;
  std::vector<SampleItem> items;
};

void index_file(ScanState& s, const std::string& raw_relpath, const platform::FileStamp& stamp) {
  std::string relpath = to_valid_utf8(raw_relpath);
  std::replace(relpath.begin(), relpath.end(), '\\', '/');
  if (has_junk_component(relpath)) return;
  const std::string ext = extension_of(std::string_view(raw_relpath).substr(raw_relpath.rfind('/') + 1));
  if (!is_audio_extension(ext)) {
    bump_counter(s.counts, "skipped_non_audio");
    return;
  }
  bump_counter(s.counts, "files_scanned");

  SampleItem item;
  auto old = s.previous.find(relpath);
  if (old != s.previous.end() && old->second.size == stamp.size && old->second.mtime == stamp.modified) {
    item = old->second;
    bump_counter(s.counts, "reused_incremental");
  } else {
    item = analyze_sample(relpath, stamp.size, stamp.modified, ext);
  }
  bump_counter(s.counts, "indexed");
  if (item.type == "unknown") bump_counter(s.counts, "unknown_type");
  bump_counter(s.type_stats, item.type);
  if (!item.pack.empty() && std::find(s.packs.begin(), s.packs.end(), item.pack) == s.packs.end())
    s.packs.push_back(item.pack);
  s.items.push_back(std::move(item));
}

// Walks one folder depth first in the order the system yields its entries:
// a folder is entered where it is met, before the entries after it. Symbolic
// links are never followed, unreadable entries are passed over.
void walk_folder(ScanState& s, platform::FolderReader& folder, const std::string& rel_prefix, bool at_root) {
  while (const auto e = folder.next()) {
    // The pack gate prunes the walk: refused packs are never entered, and
    // files lying in the root are no pack at all.
    if (at_root && !is_allowed_pack(e->name)) continue;
    const std::string rel =
        rel_prefix.empty() ? std::string(e->name) : rel_prefix + "/" + std::string(e->name);
    if (e->kind == platform::EntryKind::Folder) {
      if (auto inner = folder.open_child(e->name)) walk_folder(s, *inner, rel, false);
    } else if (e->kind == platform::EntryKind::File && !at_root) {
      index_file(s, rel, e->stamp);
    }
  }
}

std::string unix_seconds_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return std::to_string(secs > 0 ? secs : 0);
}

}  // namespace

std::string resolve_library_root(std::string_view given) {
  std::string root(trim_unicode_whitespace(given));
  if (root == "~" || root.starts_with("~/")) root = platform::home_dir().string() + root.substr(1);
  return root;
}

Status write_sample_index_pair(const std::vector<SampleItem>& items, const IndexManifest& manifest) {
  const fs::path items_path = sample_items_path();
  const fs::path manifest_path = sample_manifest_path();
  // A manifest that cannot be replaced (a folder in its place) is found
  // before the items are touched.
  if (platform::is_folder(manifest_path.string()))
    return Err(stem_sep::io_error_text(std::make_error_code(std::errc::is_a_directory)));

  const fs::path backup = sample_index_dir() / ".items.jsonl.korval-previous";
  (void)platform::remove_file(backup.string());
  const bool kept_old = platform::entry_kind(items_path.string()) == platform::EntryKind::File &&
                        platform::make_hard_link(items_path, backup);
  if (auto written = write_sample_items_file(items_path, items); !written) {
    if (kept_old) (void)platform::remove_file(backup.string());
    return written;
  }
  if (auto written = write_index_manifest_file(manifest_path, manifest); !written) {
    // The old manifest stays, so the old items go back beside it.
    if (kept_old) (void)platform::rename_entry(backup, items_path);
    return Err(written.error());
  }
  if (kept_old) (void)platform::remove_file(backup.string());
  return {};
}

Result<IndexManifest> scan_sample_library(const std::string& given_root, bool incremental) {
  const std::string root = resolve_library_root(given_root);
  if (root.empty()) return Err("音色库路径不能为空");
  if (!platform::is_folder(root)) return Err(fmt::format("目录不存在：{}", root));
  if (auto stored = config::update_sample_library_root(root); !stored) return stored.err();

  std::error_code ec;
  fs::create_directories(sample_index_dir(), ec);
  if (ec) return Err(stem_sep::io_error_text(ec));

  ScanState s;
  if (incremental) {
    if (auto old = read_sample_items_file(sample_items_path())) {
      for (auto& item : *old) s.previous.insert_or_assign(item.relpath, std::move(item));
    }
  }
  s.counts["files_scanned"] = 0;

  if (auto folder = platform::FolderReader::open(root)) walk_folder(s, *folder, "", true);

  std::sort(s.packs.begin(), s.packs.end());
  IndexManifest manifest;
  manifest.library_root = root;
  manifest.generated_at = unix_seconds_now();
  manifest.counts = std::move(s.counts);
  manifest.packs = std::move(s.packs);
  manifest.type_stats = std::move(s.type_stats);

  if (auto written = write_sample_index_pair(s.items, manifest); !written) return written.err();
  return manifest;
}

Result<SampleIndex> read_sample_index() {
  auto manifest = read_index_manifest();
  if (!manifest) return Err("尚未扫描音色库");
  auto items = read_sample_items_file(sample_items_path());
  if (!items) return Err("索引文件不存在，请先扫描");
  return SampleIndex{std::move(*manifest), std::move(*items)};
}

}  // namespace korval::sample_lib
