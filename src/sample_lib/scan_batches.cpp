#include "sample_lib/scan_batches.h"

#include <unistd.h>

#include <algorithm>

namespace korval::sample_lib {
namespace {

// Batches on their way at once: enough to keep every worker busy while the
// front one is finished, few enough to bound the memory and the folder
// descriptors they hold.
constexpr std::size_t kBatchesPerWorker = 8;

}  // namespace

void ScanTally::count_item(std::string_view type, std::string_view pack) {
  ++indexed;
  if (type == "unknown") ++unknown_type;
  auto stat = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.first == type; });
  if (stat == types.end()) stat = types.insert(types.end(), {std::string(type), 0});
  ++stat->second;
  if (!pack.empty() && std::find(packs.begin(), packs.end(), pack) == packs.end()) packs.emplace_back(pack);
}

void ScanTally::merge(const ScanTally& other) {
  reused += other.reused;
  indexed += other.indexed;
  unknown_type += other.unknown_type;
  for (const auto& type : other.types) {
    auto stat =
        std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.first == type.first; });
    if (stat == types.end()) stat = types.insert(types.end(), {type.first, 0});
    stat->second += type.second;
  }
  for (const auto& pack : other.packs) {
    if (std::find(packs.begin(), packs.end(), pack) == packs.end()) packs.push_back(pack);
  }
}

// Pieces that continue the last one join it, so that a run of reused lines
// is one range however many lines it holds.
void ScanBatch::add_new(std::size_t start) {
  if (!pieces.empty() && !pieces.back().previous) {
    pieces.back().length = lines.size() - pieces.back().begin;
  } else {
    pieces.push_back({false, start, lines.size() - start});
  }
}

void ScanBatch::add_previous(std::size_t begin, std::size_t length) {
  if (!pieces.empty() && pieces.back().previous && pieces.back().begin + pieces.back().length == begin) {
    pieces.back().length += length;
  } else {
    pieces.push_back({true, begin, length});
  }
}

ScanBatch::~ScanBatch() {
  if (folder_fd >= 0) ::close(folder_fd);
}

std::size_t OrderedBatches::default_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min<std::size_t>(cores - 1, 7) : 0;
}

OrderedBatches::OrderedBatches(std::size_t workers, Work work, Work take, bool taking)
    : work_(std::move(work)), take_(std::move(take)), taking_(taking) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run_worker(); });
}

OrderedBatches::~OrderedBatches() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void OrderedBatches::run_worker() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [&] { return stopping_ || unclaimed_ > 0; });
    if (stopping_) return;
    work_one(lock);
  }
}

bool OrderedBatches::work_one(std::unique_lock<std::mutex>& lock) {
  if (unclaimed_ == 0) return false;
  auto slot = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.claimed; });
  slot->claimed = true;
  --unclaimed_;
  ScanBatch* batch = slot->batch.get();  // slots_ may move; the batch does not
  lock.unlock();
  try {
    work_(*batch);
  } catch (...) {
    batch->failure = std::current_exception();
  }
  lock.lock();
  for (Slot& s : slots_) {
    if (s.batch.get() == batch) s.done = true;
  }
  --working_;
  batch_done_.notify_all();
  return true;
}

void OrderedBatches::take_done(std::unique_lock<std::mutex>& lock, bool wait_for_all) {
  const std::size_t limit = std::max<std::size_t>(threads_.size(), 1) * kBatchesPerWorker;
  while (!slots_.empty()) {
    if (taking_ && slots_.front().done) {
      std::unique_ptr<ScanBatch> batch = std::move(slots_.front().batch);
      slots_.pop_front();
      lock.unlock();
      if (batch->failure) std::rethrow_exception(batch->failure);
      take_(*batch);
      batch.reset();
      lock.lock();
      continue;
    }
    // Until batches are taken, the done ones hold only their results.
    if (!wait_for_all && (taking_ ? slots_.size() : working_) < limit) return;
    // The front is still being worked on, or may not be taken yet: help with
    // the rest, or wait.
    if (!work_one(lock)) batch_done_.wait(lock);
  }
}

void OrderedBatches::submit(std::unique_ptr<ScanBatch> batch) {
  std::unique_lock lock(mutex_);
  slots_.push_back({std::move(batch), false, false});
  ++unclaimed_;
  ++working_;
  if (threads_.empty()) {
    work_one(lock);
  } else {
    work_ready_.notify_one();
  }
  take_done(lock, false);
}

void OrderedBatches::finish() {
  std::unique_lock lock(mutex_);
  take_done(lock, true);
}

void OrderedBatches::start_taking() {
  {
    std::lock_guard lock(mutex_);
    taking_ = true;
  }
  batch_done_.notify_all();
}

}  // namespace korval::sample_lib
