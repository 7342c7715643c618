// What the C library's allocator does with the memory of large work on a
// task thread, under the memory policy the program sets first thing: made
// again, a large text uses the memory of the one before; once the work is
// over, the memory is given back. A program of its own: the policy is the
// whole process's.
#include "platform/memory_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// GCC names the sanitizers by macros, clang (before 17) only by __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVAL_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVAL_SANITIZED_ALLOCATOR 1
#endif

namespace korval::platform {
namespace {

// Under a sanitizer, malloc is the sanitizer's own, which keeps freed memory
// aside on purpose and takes none of glibc's settings.
#if defined(KORVAL_SANITIZED_ALLOCATOR)
#define SKIP_UNDER_A_SANITIZER() GTEST_SKIP() << "the allocator is the sanitizer's, not glibc's"
#else
#define SKIP_UNDER_A_SANITIZER() (void)0
#endif

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A block the compiler cannot leave out: every page written, a byte read back.
char* written_block(std::size_t bytes) {
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) throw std::bad_alloc();
  std::memset(block, 1, bytes);
  const volatile char* last = block + bytes - 1;
  (void)*last;
  return block;
}

// A text grown piece by piece, as an answer's writer grows it.
std::size_t appended_text(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += R"({"artist":"Artist","title":"Title of the song"},)";
  return text.size();
}

// Pages the system mapped for the calling thread as it first touched them.
long thread_page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

struct Work {
  const char* what;
  std::function<void()> run;
};

TEST(MemoryPolicy, LargeWorkOnATaskThreadIsGivenBackAfterwards) {
  SKIP_UNDER_A_SANITIZER();
  set_memory_policy();
  const std::vector<Work> cases = {
      {"a whole file of 24 MiB read into one block, kept in the arena's free top until then",
       [] { std::free(written_block(24 * kMiB)); }},
      {"a block above the bound, mapped on its own",
       [] { std::free(written_block(kOwnMappingFrom + kMiB)); }},
      {"a list of many small entries, half as much again as the free top an arena keeps",
       [] {
         std::vector<char*> entries;
         for (std::size_t made = 0; made < kKeptFreeTop * 3 / 2; made += 240)
           entries.push_back(written_block(240));
         for (char* entry : entries) std::free(entry);
       }},
  };
  for (const auto& work : cases) {
    // A large answer sent before: left to itself, glibc raised its bounds
    // to its size when it was freed (up to 32 MiB, and twice that for a free
    // top), and kept later work of up to that size in the thread's arena.
    std::free(written_block(30 * kMiB));
    give_back_free_memory();
    const std::size_t before = resident_bytes();
    std::thread([&] {
      work.run();
      // As the dispatcher does after a large answer, on the thread that made it.
      note_large_work();
    }).join();
    // What give_back_free_memory_soon() does once the answers stop.
    give_back_free_memory();
    EXPECT_LT(resident_bytes(), before + 4 * kMiB) << work.what;
  }
}

TEST(MemoryPolicy, ALargeTextMadeAgainOnATaskThreadUsesTheMemoryOfTheOneBefore) {
  SKIP_UNDER_A_SANITIZER();
  set_memory_policy();
  const std::vector<Work> cases = {
      {"a text of 4 MiB built by appending", [] { (void)appended_text(4 * kMiB); }},
      {"a whole file of 24 MiB read into one block", [] { std::free(written_block(24 * kMiB)); }},
  };
  for (const auto& work : cases) {
    long faults = 0;
    std::thread([&] {
      work.run();
      const long before = thread_page_faults();
      work.run();
      faults = thread_page_faults() - before;
    }).join();
    // Each fresh page is a trip to the host in a virtual machine: a text
    // mapped anew each time took a thousand of them a megabyte.
    EXPECT_LT(faults, 64) << work.what;
  }
}

TEST(MemoryPolicy, OnlyBlocksFromTheBoundAreMappedOnTheirOwn) {
  SKIP_UNDER_A_SANITIZER();
  set_memory_policy();
  // The bound glibc was given, and not refused (it takes none above half an
  // arena's heap).
  const std::size_t mapped_before = ::mallinfo2().hblks;
  char* below = written_block(kOwnMappingFrom - kMiB);
  EXPECT_EQ(::mallinfo2().hblks, mapped_before);
  char* from = written_block(kOwnMappingFrom);
  EXPECT_EQ(::mallinfo2().hblks, mapped_before + 1);
  std::free(from);
  std::free(below);
}

}  // namespace
}  // namespace korval::platform
