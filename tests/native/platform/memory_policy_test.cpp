// What the C library's allocator keeps from the system after large work on
// a task thread, under the memory policy the program sets first thing.
// A program of its own: the policy is the whole process's.
#include "platform/memory_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace korval::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The free memory the arenas keep from the system, of every thread.
std::size_t kept_free_bytes() { return ::mallinfo2().fordblks; }

// A block the compiler cannot leave out: every page written, a byte read back.
char* written_block(std::size_t bytes) {
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) throw std::bad_alloc();
  std::memset(block, 1, bytes);
  const volatile char* last = block + bytes - 1;
  (void)*last;
  return block;
}

struct Work {
  const char* what;
  std::function<void()> run;
};

TEST(MemoryPolicy, LargeWorkOnATaskThreadIsGivenBackWhenFreed) {
  set_memory_policy();
  const std::vector<Work> cases = {
      {"a whole file as one text", [] { std::free(written_block(24 * kMiB)); }},
      {"a list of many small entries",
       [] {
         std::vector<char*> entries;
         for (int i = 0; i < 100'000; ++i) entries.push_back(written_block(240));
         for (char* entry : entries) std::free(entry);
       }},
  };
  for (const auto& work : cases) {
    // A large answer sent before: left to itself, glibc raised its bounds
    // to its size when it was freed (it does so up to 32 MiB), and kept
    // later work of up to that size in the thread's arena.
    std::free(written_block(30 * kMiB));
    std::thread(work.run).join();
    // What is left is a few pages an arena keeps at hand.
    EXPECT_LT(kept_free_bytes(), 8 * kMiB) << work.what;
  }
}

}  // namespace
}  // namespace korval::platform
