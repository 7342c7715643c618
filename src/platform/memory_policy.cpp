#include "platform/memory_policy.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korval::platform {
namespace {

// glibc looks at an arena's free top only when a block of this size or more
// is freed there (FASTBIN_CONSOLIDATION_THRESHOLD), and gives it back only
// above its trim bound, which the give-back lowers to its own default
// while it runs.
constexpr std::size_t kMarkBytes = std::size_t{64} << 10;
constexpr std::size_t kGivingBackTopAbove = std::size_t{128} << 10;
// One mark an arena is enough; more come from threads that share one.
constexpr std::size_t kMostMarks = 64;

class GiveBack {
 public:
  ~GiveBack() {
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    woken_.notify_all();
    if (waiter_.joinable()) waiter_.join();
    for (void* mark : marks_) std::free(mark);
  }

  // A block of the calling thread's arena, freed at the give-back: freeing
  // it is what makes glibc look at that arena's free top.
  void mark() {
    void* mark = std::malloc(kMarkBytes);
    if (mark == nullptr) return;
    std::lock_guard hold(mutex_);
    if (marks_.size() < kMostMarks) {
      marks_.push_back(mark);
      mark = nullptr;
    }
    if (mark != nullptr) std::free(mark);
  }

  void give_back() {
    std::vector<void*> marks;
    {
      std::lock_guard hold(mutex_);
      marks.swap(marks_);
    }
    // Without the policy (a benchmark's run without it), glibc's bounds are
    // left as they are: setting one would fix both for good.
    const bool bounds_are_ours = policy_set_.load();
    if (bounds_are_ours) (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kGivingBackTopAbove));
    for (void* mark : marks) std::free(mark);
    (void)::malloc_trim(0);
    if (bounds_are_ours) (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeTop));
  }

  void policy_set() { policy_set_.store(true); }

  void give_back_later() {
    {
      std::lock_guard hold(mutex_);
      due_ = std::chrono::steady_clock::now() + kGiveBackAfter;
      if (!waiter_.joinable()) waiter_ = std::thread([this] { wait(); });
    }
    woken_.notify_all();
  }

 private:
  void wait() {
    std::unique_lock hold(mutex_);
    while (!stopping_) {
      if (!due_) {
        woken_.wait(hold);
      } else if (std::chrono::steady_clock::now() < *due_) {
        woken_.wait_until(hold, *due_);
      } else {
        due_.reset();
        hold.unlock();
        give_back();
        hold.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::vector<void*> marks_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool stopping_ = false;
  std::thread waiter_;
  std::atomic<bool> policy_set_ = false;
};

GiveBack& the_give_back() {
  static GiveBack give_back;
  return give_back;
}

}  // namespace

void set_memory_policy() {
  // Setting either bound turns off glibc's raising of both.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeTop));
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(kArenas));
  the_give_back().policy_set();
}

void note_large_work() { the_give_back().mark(); }

void give_back_free_memory() { the_give_back().give_back(); }

void give_back_free_memory_soon() {
  note_large_work();
  the_give_back().give_back_later();
}

}  // namespace korval::platform
