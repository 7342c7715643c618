#include "sample_lib/scan_batches.h"

#include <algorithm>

#include "platform/folder_reader.h"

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

ScanBatch::~ScanBatch() { platform::close_folder(folder_fd); }

std::size_t ScanTree::default_workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min<std::size_t>(cores, 8) : 0;
}

ScanTree::ScanTree(std::size_t workers, List list, Work work, Work take, bool taking)
    : list_(std::move(list)), work_(std::move(work)), take_(std::move(take)), taking_(taking) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run_worker(); });
}

ScanTree::~ScanTree() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  room_.notify_all();
  // Joined before the nodes go: a lister may still be in one.
  for (auto& t : threads_) t.join();
}

std::size_t ScanTree::limit() const { return std::max<std::size_t>(threads_.size(), 1) * kBatchesPerWorker; }

void ScanTree::run_worker() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!help(lock, true)) work_ready_.wait(lock);
  }
}

bool ScanTree::help(std::unique_lock<std::mutex>& lock, bool may_list) {
  if (may_list && needed_ != nullptr && !needed_->claimed) {
    list_node(lock, *needed_);
    return true;
  }
  if (!unclaimed_batches_.empty()) {
    ScanBatch* batch = unclaimed_batches_.pop();
    work_batch(lock, *batch);
    return true;
  }
  if (may_list && !unlisted_.empty()) {
    list_node(lock, *unlisted_.pop());
    return true;
  }
  return false;
}

void ScanTree::list_node(std::unique_lock<std::mutex>& lock, FolderNode& node) {
  node.claimed = true;
  // Listed out of turn (where it was needed): a node is freed once taken,
  // so none may stay behind in the queue.
  unlisted_.remove(&node);
  lock.unlock();
  std::exception_ptr failure;
  try {
    list_(node, *this);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  node.failure = failure;
  node.listed = true;
  node.parent_fd.reset();
  wake_taker_for(node);
}

void ScanTree::work_batch(std::unique_lock<std::mutex>& lock, ScanBatch& batch) {
  batch.claimed = true;
  lock.unlock();
  try {
    work_(batch);
  } catch (...) {
    batch.failure = std::current_exception();
  }
  lock.lock();
  batch.worked = true;
  if (!taking_) done_before_taking_.push_back(&batch);
  --not_worked_;
  if (&batch == awaited_) taker_.notify_one();
  if (!taking_) free_room();
}

bool ScanTree::over_limit() const { return (taking_ ? on_their_way_ : not_worked_) >= limit(); }

void ScanTree::wake_taker_for(const FolderNode& node) {
  if (&node == needed_) taker_.notify_one();
}

void ScanTree::free_room() {
  // Only once there is room: while the batches done before taking began are
  // taken, a lister woken for each would only wait again.
  if (waiting_for_room_ > 0 && !over_limit()) room_.notify_one();
}

void ScanTree::add_batch(FolderNode& node, std::unique_ptr<ScanBatch> batch, bool work_here) {
  if (work_here) {
    try {
      work_(*batch);
    } catch (...) {
      batch->failure = std::current_exception();
    }
  }
  std::unique_lock lock(mutex_);
  // Until batches are taken, the done ones hold only their results. The
  // node the taker waits in is never held back, or the taker would wait
  // for ever on batches that come after it.
  while (!stopping_ && &node != needed_ && over_limit()) {
    if (help(lock, false)) continue;
    ++waiting_for_room_;
    node.held_back = true;
    room_.wait(lock);
    node.held_back = false;
    --waiting_for_room_;
  }
  if (stopping_) return;
  ++on_their_way_;
  batch->order = node.order;
  batch->order.push_back(static_cast<std::uint32_t>(node.parts.size()));
  if (work_here) {
    batch->claimed = batch->worked = true;
    if (!taking_) done_before_taking_.push_back(batch.get());
  } else {
    unclaimed_batches_.push(batch.get());
    ++not_worked_;
    work_ready_.notify_one();
  }
  node.parts.push_back({std::move(batch), nullptr});
  wake_taker_for(node);
}

void ScanTree::add_child(FolderNode& node, std::unique_ptr<FolderNode> child) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  child->order = node.order;
  child->order.push_back(static_cast<std::uint32_t>(node.parts.size()));
  unlisted_.push(child.get());
  node.parts.push_back({nullptr, std::move(child)});
  work_ready_.notify_one();
  wake_taker_for(node);
}

void ScanTree::run(std::unique_ptr<FolderNode> root) {
  std::unique_lock lock(mutex_);
  root_ = std::move(root);
  // The nodes the taker is in, from the root down: a node's parts are taken
  // in order, and a sub-folder's parts before the parts after it.
  std::vector<FolderNode*> path{root_.get()};
  while (!path.empty()) {
    FolderNode& node = *path.back();
    if (needed_ != &node) {
      needed_ = &node;
      // Its lister may be held back by the limit, and it may not be listed yet.
      if (node.held_back) room_.notify_all();
      if (!node.claimed) work_ready_.notify_one();
    }
    while (node.taken == node.parts.size() && !node.listed) {
      if (!node.claimed) {
        list_node(lock, node);
      } else if (!help(lock, false)) {
        taker_.wait(lock);
      }
    }
    if (node.taken == node.parts.size()) {
      if (node.failure) {
        lock.unlock();
        std::rethrow_exception(node.failure);
      }
      path.pop_back();
      if (!path.empty()) path.back()->parts[path.back()->taken - 1].child.reset();
      continue;
    }
    FolderNode::Part& part = node.parts[node.taken];
    if (part.child) {
      ++node.taken;
      path.push_back(part.child.get());
      continue;
    }
    ScanBatch& waited = *part.batch;
    awaited_ = &waited;
    while (!waited.worked || !taking_) {
      if (!waited.claimed) {
        unclaimed_batches_.remove(&waited);
        work_batch(lock, waited);
      } else if (!help(lock, false)) {
        taker_.wait(lock);
      }
    }
    awaited_ = nullptr;
    // `part` may have moved while the lock was let go.
    std::unique_ptr<ScanBatch> batch = std::move(node.parts[node.taken].batch);
    ++node.taken;
    --on_their_way_;
    if (taking_) free_room();
    lock.unlock();
    if (batch->failure) std::rethrow_exception(batch->failure);
    take_(*batch);
    batch.reset();
    lock.lock();
  }
  needed_ = nullptr;
}

void ScanTree::start_taking(bool work_again) {
  {
    std::lock_guard lock(mutex_);
    taking_ = true;
    // Done while nothing could be taken, and not taken since: worked again
    // by every thread rather than finished one after the other by the taker.
    if (work_again) {
      for (ScanBatch* batch : done_before_taking_) {
        batch->claimed = batch->worked = false;
        unclaimed_batches_.push(batch);
        ++not_worked_;
      }
    }
    done_before_taking_.clear();
  }
  work_ready_.notify_all();
  taker_.notify_one();
}

}  // namespace korval::sample_lib
