#pragma once
// The files of a library scan, analysed in runs (batches) on several threads
// while the folders are listed on them too, their results taken one batch
// after the other in walk order, so the index is the same whatever the
// number of threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/directory.h"

namespace korval::sample_lib {

// What the indexed files of a batch add to the scan's counters.
struct ScanTally {
  std::uint64_t reused = 0, indexed = 0, unknown_type = 0;
  std::vector<std::pair<std::string, std::uint64_t>> types;  // few: the categories
  std::vector<std::string> packs;                            // few: the allowed packs

  void count_item(std::string_view type, std::string_view pack);
  void merge(const ScanTally& other);
};

// Files of one folder, next to each other in walk order.
struct ScanBatch {
  struct File {
    std::uint32_t offset = 0, length = 0;  // the path's bytes below the root, in `paths`
    std::uint32_t name_offset = 0;         // where its last component starts
  };
  // A descriptor of the folder the files lie in, owned by the batch until
  // the files' status is read through it; -1 when none could be had, and
  // then the walk filled `stamps`.
  int folder_fd = -1;
  std::string paths;
  std::vector<File> files;
  // Each file's size and time, in the order of `files`.
  std::vector<platform::FileStamp> stamps;
  // Results, once `indexed`: the items.jsonl text of the files, each line
  // with its line end, in pieces. A piece is bytes of `lines`, or a range of
  // the previous items file whose lines are reused as they stand: those are
  // neither copied nor, where they follow what was matched, compared again.
  struct Piece {
    bool previous = false;
    std::size_t begin = 0, length = 0;
  };
  std::vector<Piece> pieces;
  std::string lines;
  bool indexed = false;
  // Kept by the scan tree, under its lock: its place in walk order (as
  // FolderNode::order, and its place among its node's parts), and its state.
  std::vector<std::uint32_t> order;
  bool claimed = false;
  bool worked = false;

  // The bytes of `lines` from `start` to its end, just appended.
  void add_new(std::size_t start);
  // `length` bytes of the previous file from `begin`.
  void add_previous(std::size_t begin, std::size_t length);
  ScanTally tally;
  std::exception_ptr failure;

  std::string_view path(const File& f) const { return std::string_view(paths).substr(f.offset, f.length); }
  std::string_view name(const File& f) const { return path(f).substr(f.name_offset); }

  ScanBatch() = default;
  ScanBatch(const ScanBatch&) = delete;
  ScanBatch& operator=(const ScanBatch&) = delete;
  ~ScanBatch();
};

// One folder of the library as the scan lists it: its batches and its
// sub-folders, in walk order. Sub-folders near the root are listed as nodes
// of their own on any thread; deeper ones are walked within the node that
// meets them, so their batches are parts of that node.
struct FolderNode {
  // The open folder this one lies in, kept open until every node made from
  // its listing has been opened; none for the root.
  std::shared_ptr<const int> parent_fd;
  std::string name;     // the folder's own name in its parent (the path, for the root)
  std::string relpath;  // below the root, with a "/" at its end; empty for the root
  std::size_t depth = 0;
  // Its place in walk order: the place of each folder on its path among
  // the parts of the one above it. Set by the scan tree.
  std::vector<std::uint32_t> order;
  struct Part {
    std::unique_ptr<ScanBatch> batch;
    std::unique_ptr<FolderNode> child;
  };
  // Filled while the node is listed; read by the taker in order.
  std::vector<Part> parts;
  std::size_t taken = 0;
  bool claimed = false;
  bool listed = false;
  bool held_back = false;  // its lister waits for room
  std::exception_ptr failure;
};

// Lists the folders of a scan and works on their batches on several threads,
// and takes the batches one after the other in walk order on the thread that
// runs it, so the index is the same whatever the number of threads.
class ScanTree {
 public:
  using List = std::function<void(FolderNode&, ScanTree&)>;
  using Work = std::function<void(ScanBatch&)>;
  // `list` lists a node, handing its parts over through add_batch() and
  // add_child() in walk order; `work` fills a batch's results on any thread;
  // `take` receives each done batch in walk order. With no `workers`
  // everything is done on the taking thread. With `taking` false no batch is
  // taken until start_taking(): meanwhile the done batches wait, and only
  // those not yet done count towards the limit of batches on their way.
  ScanTree(std::size_t workers, List list, Work work, Work take, bool taking = true);
  ScanTree(const ScanTree&) = delete;
  ScanTree& operator=(const ScanTree&) = delete;
  ~ScanTree();

  // Lists, works on and takes the whole tree from `root`. A failure thrown by
  // `list` or `work` is thrown again here once what comes before it in walk
  // order has been taken.
  void run(std::unique_ptr<FolderNode> root);
  // Lets the done batches be taken; may be called from any thread. With
  // `work_again` the batches done meanwhile are worked on once more first,
  // on any thread, so `work` must leave what it already did as it is.
  void start_taking(bool work_again = false);

  // For `list`: hand over the node's next part. A lister waits here while
  // too many batches are on their way, unless the taker waits for this node.
  // With `work_here` the batch is worked on by the lister first: for a small
  // folder, handing it to another thread costs more than its work.
  void add_batch(FolderNode& node, std::unique_ptr<ScanBatch> batch, bool work_here = false);
  void add_child(FolderNode& node, std::unique_ptr<FolderNode> child);
  // For `list`: true once the scan is being given up; what is left of a
  // listing is of no use then.
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

  // Worker threads for a scan on this machine: one a core, as the taker mostly waits.
  static std::size_t default_workers();

 private:
  void run_worker();
  // Lists the node the taker waits in, else works on the oldest unclaimed
  // batch, else lists the newest unclaimed node; listing only where
  // `may_list`. False when there was nothing to do. The lock is held on
  // entry and exit.
  bool help(std::unique_lock<std::mutex>& lock, bool may_list);
  void list_node(std::unique_lock<std::mutex>& lock, FolderNode& node);
  void work_batch(std::unique_lock<std::mutex>& lock, ScanBatch& batch);
  std::size_t limit() const;

  List list_;
  Work work_;
  Work take_;
  // Woken one at a time, and only the threads a change concerns: in a
  // virtual machine each wake-up costs as much as reading several files' status.
  void wake_taker_for(const FolderNode& node);
  void free_room();
  bool over_limit() const;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // idle workers
  std::condition_variable taker_;       // the taker, for its node or batch
  std::condition_variable room_;        // listers held back by the limit
  std::size_t waiting_for_room_ = 0;
  const ScanBatch* awaited_ = nullptr;  // the batch the taker waits for
  // Work waiting for a thread, the earliest in walk order first, so that the
  // threads keep just ahead of the taker, whatever order they list in.
  template <typename T>
  class WalkOrderQueue {
   public:
    bool empty() const { return items_.empty(); }
    void push(T* item) {
      items_.push_back(item);
      std::push_heap(items_.begin(), items_.end(), later);
    }
    T* pop() {
      std::pop_heap(items_.begin(), items_.end(), later);
      T* item = items_.back();
      items_.pop_back();
      return item;
    }
    // Taken out of turn.
    void remove(T* item) {
      auto found = std::find(items_.begin(), items_.end(), item);
      if (found == items_.end()) return;
      *found = items_.back();
      items_.pop_back();
      std::make_heap(items_.begin(), items_.end(), later);
    }

   private:
    static bool later(const T* a, const T* b) { return a->order > b->order; }
    std::vector<T*> items_;
  };
  WalkOrderQueue<ScanBatch> unclaimed_batches_;
  WalkOrderQueue<FolderNode> unlisted_;
  std::size_t on_their_way_ = 0;  // added and not yet taken
  std::size_t not_worked_ = 0;    // added and not yet done
  FolderNode* needed_ = nullptr;  // the node the taker waits in
  std::vector<ScanBatch*> done_before_taking_;
  bool taking_ = true;
  std::atomic<bool> stopping_ = false;
  std::unique_ptr<FolderNode> root_;
  std::vector<std::thread> threads_;
};

}  // namespace korval::sample_lib
