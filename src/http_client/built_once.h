#pragma once
// A value built on first use under a once-only guard: callers that arrive
// while it is being built wait for that build; a build that throws leaves
// it unbuilt, so the next caller tries again.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace korval::http {

template <class T>
class BuiltOnce {
 public:
  explicit BuiltOnce(std::function<std::unique_ptr<T>()> build) : build_(std::move(build)) {}

  T& get() {
    if (T* ready = ready_.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(mu_);
    if (!value_) {
      value_ = build_();
      ready_.store(value_.get(), std::memory_order_release);
    }
    return *value_;
  }

 private:
  std::function<std::unique_ptr<T>()> build_;
  std::mutex mu_;
  std::unique_ptr<T> value_;
  std::atomic<T*> ready_{nullptr};
};

}  // namespace korval::http
