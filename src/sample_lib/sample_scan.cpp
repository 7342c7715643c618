#include "sample_lib/sample_scan.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/text_util.h"
#include "base/utf8.h"
#include "config/config.h"
#include "platform/atomic_file.h"
#include "platform/directory.h"
#include "platform/folder_reader.h"
#include "platform/folder_walk.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "sample_lib/items_output.h"
#include "sample_lib/sample_analysis.h"
#include "sample_lib/sample_id.h"
#include "sample_lib/sample_index_files.h"
#include "sample_lib/sample_item_line.h"
#include "sample_lib/sample_pack_gate.h"
#include "sample_lib/previous_items.h"
#include "sample_lib/scan_batches.h"
#include "stem_sep/runtime_text.h"

namespace korval::sample_lib {
namespace {

namespace fs = std::filesystem;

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
  PreviousItems previous;
  // Counted by the listers, on several threads.
  std::atomic<std::uint64_t> files_scanned = 0, skipped_non_audio = 0;
  ScanTally tally;
  // The new items.jsonl, taken as the batches come in; started once the
  // previous items are in place.
  std::optional<ItemsOutput> items;

  void start_items() {
    if (!items) items.emplace(sample_items_path(), previous.text(), previous.version());
  }

  void take(const ScanBatch& batch) {
    start_items();
    tally.merge(batch.tally);
    for (const ScanBatch::Piece& piece : batch.pieces) {
      if (piece.previous) {
        items->append_previous(piece.begin, piece.length);
      } else {
        items->append(std::string_view(batch.lines).substr(piece.begin, piece.length));
      }
    }
  }

  std::map<std::string, std::uint64_t> counts() const {
    std::map<std::string, std::uint64_t> c{{"files_scanned", files_scanned.load()}};
    // A counter appears once it has been touched.
    const std::pair<const char*, std::uint64_t> touched[] = {{"skipped_non_audio", skipped_non_audio.load()},
                                                             {"reused_incremental", tally.reused},
                                                             {"indexed", tally.indexed},
                                                             {"unknown_type", tally.unknown_type}};
    for (const auto& [name, n] : touched) {
      if (n > 0) c[name] = n;
    }
    return c;
  }
};

// The path as text: bytes that are no UTF-8 shown as U+FFFD, "\\" as "/".
// Most paths are that text already, and then no copy is made.
std::string_view path_text(std::string_view raw, std::string& storage) {
  if (raw.find('\\') == std::string_view::npos && is_valid_utf8(raw)) return raw;
  storage = is_valid_utf8(raw) ? std::string(raw) : to_valid_utf8(raw);
  std::replace(storage.begin(), storage.end(), '\\', '/');
  return storage;
}

// Reads the size and time of each file of the batch through the folder's
// descriptor, then gives the descriptor back: what is left of the batch's
// work needs only the paths, so a batch that waits holds no descriptor.
void read_stamps(ScanBatch& batch) {
  if (batch.folder_fd < 0) return;  // the lister read them
  batch.stamps.resize(batch.files.size());
  for (std::size_t k = 0; k < batch.files.size(); ++k) {
    batch.stamps[k] =
        platform::entry_stamp(batch.folder_fd, batch.name(batch.files[k])).value_or(platform::FileStamp{});
  }
  platform::close_folder(batch.folder_fd);
  batch.folder_fd = -1;
}

// The item of one file the walk kept, appended to the batch's lines: the
// previous scan's record when its size and time are unchanged, else the
// file analysed afresh. Runs on any thread; `previous` is only read.
void index_file(ScanBatch& batch, std::size_t k, const PreviousItems& previous) {
  const ScanBatch::File& file = batch.files[k];
  const std::string_view raw = batch.path(file);
  const platform::FileStamp stamp = batch.stamps[k];

  if (const OldRecord* old = previous.find(raw);
      old != nullptr && old->size == stamp.size && old->mtime == stamp.modified) {
    ++batch.tally.reused;
    batch.tally.count_item(old->type, old->pack);
    const std::string_view text = previous.text();
    const std::size_t end = old->at + old->line.size();
    if (old->at != OldRecord::kRebuilt && end < text.size() && text[end] == '\n') {
      batch.add_previous(old->at, old->line.size() + 1);
      return;
    }
    // Rebuilt, or its line end is not the written one.
    const std::size_t start = batch.lines.size();
    batch.lines.append(old->line);
    batch.lines += '\n';
    batch.add_new(start);
    return;
  }
  std::string storage;
  const std::string_view relpath = path_text(raw, storage);
  const std::string ext = extension_of(batch.name(file));
  SampleItem item = analyze_sample(relpath, stamp.size, stamp.modified, ext);
  if (relpath != raw) {
    // The text alone would not lead back to the file, and two files could
    // share it: the bytes are kept beside it, and they make the id.
    item.relpath_raw = path_bytes_text(raw);
    item.id = sample_id(raw);
  }
  batch.tally.count_item(item.type, item.pack);
  const std::size_t start = batch.lines.size();
  append_sample_item(batch.lines, item);
  batch.lines += '\n';
  batch.add_new(start);
}

void index_files(ScanBatch& batch, const PreviousItems& previous) {
  for (std::size_t k = 0; k < batch.files.size(); ++k) index_file(batch, k, previous);
  batch.indexed = true;
}

// Files of one folder go to the workers together, so that a batch shares
// one folder descriptor; a folder of many files is cut into several.
constexpr std::size_t kBatchFiles = 256;

// Folders this deep are walked, with all below them, within the node that
// meets them: the levels above hold enough folders to keep every thread
// busy, and a walk holds few folders open however deep the tree goes.
constexpr std::size_t kListedDepth = 8;

class BatchBuilder {
 public:
  BatchBuilder(ScanTree& tree, FolderNode& node) : tree_(tree), node_(node) {}

  // Adds the file `raw` (its last component `name`) of the open folder
  // `folder_fd`; `stamp` reads its status where the batch gets no descriptor.
  template <typename Stamp>
  void add(std::string_view raw, std::string_view name, int folder_fd, Stamp&& stamp) {
    const std::string_view folder = raw.substr(0, raw.size() - name.size());
    if (batch_ && (folder != folder_ || batch_->files.size() >= kBatchFiles)) flush();
    if (!batch_) start(folder, folder_fd);
    batch_->files.push_back({static_cast<std::uint32_t>(batch_->paths.size()),
                             static_cast<std::uint32_t>(raw.size()),
                             static_cast<std::uint32_t>(raw.size() - name.size())});
    batch_->paths.append(raw);
    // Without a descriptor of its own the batch gets the status read here.
    if (batch_->folder_fd < 0) batch_->stamps.push_back(stamp().value_or(platform::FileStamp{}));
  }

  void flush() {
    if (batch_) tree_.add_batch(node_, std::move(batch_), work_here_);
  }
  // Batches worked on by the lister itself from here on.
  void work_here() { work_here_ = true; }

 private:
  void start(std::string_view folder, int fd) {
    batch_ = std::make_unique<ScanBatch>();
    folder_.assign(folder);
    // Worked on here, the batch reads the status as it is filled.
    batch_->folder_fd = work_here_ ? -1 : platform::duplicate_folder(fd);
  }

  ScanTree& tree_;
  FolderNode& node_;
  std::unique_ptr<ScanBatch> batch_;
  std::string folder_;
  bool work_here_ = false;
};

enum class EntryUse { Pass, Enter, Index };

// The rules that need only the path. The pack gate prunes the walk: refused
// packs are never entered, and files lying in the root are no pack at all.
// Symbolic links are never followed; junk and files that are no audio are
// passed over.
EntryUse entry_use(ScanState& s, std::size_t depth, platform::EntryKind kind, std::string_view name,
                   std::string_view relpath, std::string& storage) {
  if (depth == 0)
    return kind == platform::EntryKind::Folder && is_allowed_pack(name) ? EntryUse::Enter : EntryUse::Pass;
  if (kind == platform::EntryKind::Folder) return EntryUse::Enter;
  if (kind != platform::EntryKind::File) return EntryUse::Pass;
  if (has_junk_component(path_text(relpath, storage))) return EntryUse::Pass;
  if (!is_audio_extension(extension_of(name))) {
    s.skipped_non_audio.fetch_add(1, std::memory_order_relaxed);
    return EntryUse::Pass;
  }
  s.files_scanned.fetch_add(1, std::memory_order_relaxed);
  return EntryUse::Index;
}

// Everything below the open folder `fd` (the node's own folder), walked in
// the order the system yields the entries, a folder entered where it is met.
void walk_below(ScanState& s, FolderNode& node, ScanTree& tree, int fd) {
  platform::FolderWalk walk = platform::FolderWalk::adopt(fd);
  BatchBuilder batches(tree, node);
  std::string relpath, storage;
  while (const auto e = walk.next()) {
    if (tree.stopping()) return;
    relpath.assign(node.relpath).append(e->relpath);
    switch (entry_use(s, node.depth + e->depth, e->kind, e->name, relpath, storage)) {
      case EntryUse::Enter: break;
      case EntryUse::Pass:
        if (e->kind == platform::EntryKind::Folder) walk.skip_folder();
        break;
      case EntryUse::Index:
        batches.add(relpath, e->name, walk.folder_fd(), [&] { return walk.stamp(); });
        break;
    }
  }
  batches.flush();
}

// Lists one folder of the library: its files go in batches, its sub-folders
// become nodes of their own, listed on any thread. Unreadable folders are
// passed over; depth has no limit.
void list_folder(ScanState& s, FolderNode& node, ScanTree& tree) {
  int fd = -1;
  if (node.depth == 0) {
    // The root may be a link to the folder a person chose.
    fd = platform::open_folder(node.name);
  } else {
    fd = platform::open_child_folder(*node.parent_fd, node.name);
    // Out of descriptors for a moment: the batches on their way give theirs
    // back once their status is read.
    for (int tries = 0; (fd == -EMFILE || fd == -ENFILE) && tries < 200; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      fd = platform::open_child_folder(*node.parent_fd, node.name);
    }
  }
  if (fd < 0) return;
  if (node.depth >= kListedDepth) {
    walk_below(s, node, tree, fd);
    return;
  }
  const auto self = std::shared_ptr<const int>(new int(fd), [](const int* held) {
    platform::close_folder(*held);
    delete held;
  });
  // Kept by each thread from one folder to the next: fresh memory for every
  // listing cost a page fault per page, dear in a virtual machine.
  thread_local platform::FolderListing listing;
  (void)platform::read_folder_listing(fd, listing);  // what was read before a failure is listed
  BatchBuilder batches(tree, node);
  // A folder of at most one batch is done where it is listed: the usual
  // folder of a library, whose hand-over would cost a descriptor and a wake-up.
  if (listing.size() <= kBatchFiles) batches.work_here();
  std::string relpath, storage;
  for (std::size_t i = 0; i < listing.size() && !tree.stopping(); ++i) {
    const platform::ListedEntry e = listing[i];
    relpath.assign(node.relpath).append(e.name);
    switch (entry_use(s, node.depth, e.kind, e.name, relpath, storage)) {
      case EntryUse::Pass: break;
      case EntryUse::Enter: {
        batches.flush();
        auto child = std::make_unique<FolderNode>();
        child->parent_fd = self;
        child->name.assign(e.name);
        child->relpath = relpath + '/';
        child->depth = node.depth + 1;
        tree.add_child(node, std::move(child));
        break;
      }
      case EntryUse::Index:
        batches.add(relpath, e.name, fd, [&] { return platform::entry_stamp(fd, e.name); });
        break;
    }
  }
  batches.flush();
}

// Replaces the pair so that a reader sees the old pair or the new one:
// `write_items` puts the new items.jsonl in place, then the manifest follows;
// the old items are put back when the manifest cannot be written.
template <typename WriteItems>
Status replace_index_pair(const IndexManifest& manifest, WriteItems&& write_items) {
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
  if (auto written = write_items(); !written) {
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

Result<std::string> existing_library_root(std::string_view given) {
  std::string root = resolve_library_root(given);
  if (root.empty()) return Err("音色库路径不能为空");
  if (!platform::is_folder(root)) return Err(fmt::format("目录不存在：{}", quoted_argument(root)));
  return root;
}

Status write_sample_index_pair(const std::vector<SampleItem>& items, const IndexManifest& manifest) {
  std::string lines;
  for (const auto& item : items) {
    append_sample_item(lines, item);
    lines += '\n';
  }
  return write_sample_index_text(lines, manifest);
}

Status write_sample_index_text(const std::string& item_lines, const IndexManifest& manifest) {
  return replace_index_pair(manifest,
                            [&] { return write_sample_items_text(sample_items_path(), item_lines); });
}

Result<IndexManifest> scan_sample_library(const std::string& given_root, bool incremental) {
  return scan_sample_library(given_root, incremental, ScanTree::default_workers());
}

Result<IndexManifest> scan_sample_library(const std::string& given_root, bool incremental,
                                          std::size_t workers) {
  auto checked_root = existing_library_root(given_root);
  if (!checked_root) return checked_root.err();
  const std::string root = std::move(*checked_root);

  std::error_code ec;
  fs::create_directories(sample_index_dir(), ec);
  if (ec) return Err(stem_sep::io_error_text(ec));

  ScanState s;
  // The previous items are read while the walk goes on and the files' status
  // is read: neither needs them. A batch whose status was read before they
  // are in place is looked up when it is taken.
  std::atomic<bool> previous_ready = !incremental;
  std::exception_ptr load_failure;
  {
    ScanTree tree(
        workers, [&](FolderNode& node, ScanTree& t) { list_folder(s, node, t); },
        [&](ScanBatch& b) {
          read_stamps(b);
          // Worked on again once the previous items are in place.
          if (!b.indexed && previous_ready.load(std::memory_order_acquire)) index_files(b, s.previous);
        },
        [&](ScanBatch& b) {
          if (!b.indexed) index_files(b, s.previous);
          s.take(b);
        },
        /*taking=*/!incremental);
    std::jthread loader;
    if (incremental) {
      loader = std::jthread([&] {
        try {
          // Half the threads: the listers keep every core busy meanwhile.
          s.previous.load(sample_items_path(), (workers + 1) / 2);
        } catch (...) {
          load_failure = std::current_exception();
          s.previous = PreviousItems{};
        }
        previous_ready.store(true, std::memory_order_release);
        tree.start_taking(/*work_again=*/true);
      });
    } else {
      s.start_items();
    }
    auto root_node = std::make_unique<FolderNode>();
    root_node->name = root;
    tree.run(std::move(root_node));
  }
  if (load_failure) std::rethrow_exception(load_failure);
  s.start_items();  // none was taken

  std::sort(s.tally.packs.begin(), s.tally.packs.end());
  IndexManifest manifest;
  manifest.library_root = root;
  manifest.generated_at = unix_seconds_now();
  manifest.counts = s.counts();
  manifest.packs = std::move(s.tally.packs);
  for (auto& [type, n] : s.tally.types) manifest.type_stats.emplace(std::move(type), n);

  if (auto written = replace_index_pair(manifest, [&] { return s.items->commit(); }); !written)
    return written.err();
  // The settings name the root of the index that was written, never one
  // whose scan failed (a full disk keeps the old index, and so the old root).
  if (auto stored = config::update_sample_library_root(root); !stored) return stored.err();
  return manifest;
}

Result<SampleIndex> read_sample_index() {
  auto manifest = read_index_manifest();
  if (!manifest) return Err("尚未扫描音色库");
  auto items = read_sample_items_file(sample_items_path());
  if (!items) return Err("索引文件不存在，请先扫描");
  return SampleIndex{std::move(*manifest), std::move(*items)};
}

Result<std::string> load_sample_index_reply() {
  auto manifest = read_index_manifest();
  if (!manifest) return Err("尚未扫描音色库");
  auto reply = sample_index_reply_text(*manifest, sample_items_path());
  if (!reply) return Err("索引文件不存在，请先扫描");
  return reply;
}

}  // namespace korval::sample_lib
