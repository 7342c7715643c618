#pragma once
// The files of a library scan, analysed in runs (batches) on several threads
// while the walk goes on, their results taken one batch after the other in
// walk order, so the index is the same whatever the number of threads.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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

class OrderedBatches {
 public:
  using Work = std::function<void(ScanBatch&)>;
  // `work` fills a batch's results on any thread; `take` receives each done
  // batch on the submitting thread, in the order the batches were submitted.
  // With no `workers` every batch is worked on where it is submitted. With
  // `taking` false no batch is taken until start_taking(): meanwhile the
  // done batches wait, and only those not yet done count towards the limit.
  OrderedBatches(std::size_t workers, Work work, Work take, bool taking = true);
  OrderedBatches(const OrderedBatches&) = delete;
  OrderedBatches& operator=(const OrderedBatches&) = delete;
  ~OrderedBatches();

  // Hands the batch over, then takes what is done at the front; waits (or
  // works itself) while too many batches are on their way.
  void submit(std::unique_ptr<ScanBatch> batch);
  // Takes every batch (waiting for start_taking() if need be). A failure
  // thrown by `work` is thrown again here or by submit(), once the batches
  // before it have been taken.
  void finish();
  // Lets the done batches be taken; may be called from any thread.
  void start_taking();

  // Worker threads for a scan on this machine: the cores but the walking one.
  static std::size_t default_workers();

 private:
  struct Slot {
    std::unique_ptr<ScanBatch> batch;
    bool claimed = false;
    bool done = false;
  };
  void run_worker();
  // Works on the oldest unclaimed batch; false when there is none. The lock is held on entry and exit.
  bool work_one(std::unique_lock<std::mutex>& lock);
  void take_done(std::unique_lock<std::mutex>& lock, bool wait_for_all);

  Work work_;
  Work take_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable batch_done_;
  std::deque<Slot> slots_;  // submitted and not yet taken, in walk order
  std::size_t unclaimed_ = 0;
  std::size_t working_ = 0;  // submitted and not yet done
  bool taking_ = true;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace korval::sample_lib
