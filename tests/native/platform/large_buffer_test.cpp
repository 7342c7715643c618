// Memory for large texts and tables: what it holds, and that it is mapped
// before it is written rather than one fault per page.
#include "platform/large_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

// GCC names the sanitizers by macros, clang (before 17) only by __has_feature.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVAL_THREAD_SANITIZER 1
#endif
#if __has_feature(address_sanitizer)
#define KORVAL_ADDRESS_SANITIZER 1
#endif
#endif

namespace korval::platform {
namespace {

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

TEST(LargeBuffer, IsZeroFilledOnAHugePageBoundaryAndMoves) {
  LargeBuffer buffer((std::size_t{3} << 20) + 5);
  ASSERT_NE(buffer.data(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (std::uintptr_t{2} << 20), 0u);
  EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + buffer.size(), [](char c) { return c == 0; }));
  buffer.data()[buffer.size() - 1] = 'x';
  LargeBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.data()[moved.size() - 1], 'x');
}

TEST(ReserveLarge, KeepsTheTextAndMakesRoom) {
  struct Case {
    std::size_t held, capacity;
  };
  // Below the large size, at it, far above it, and room asked for that the text already has.
  for (const Case c :
       {Case{10, 1000}, Case{100, kLargeFrom}, Case{70000, std::size_t{9} << 20}, Case{5000, 10}}) {
    std::string text(c.held, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string before = text;
    reserve_large(text, c.capacity);
    EXPECT_EQ(text, before) << c.capacity;
    EXPECT_GE(text.capacity(), c.capacity);
  }
}

TEST(ReserveLarge, FillingTheRoomIsMappedBeforeItIsWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(KORVAL_ADDRESS_SANITIZER)
  // The address sanitizer's own shadow memory is mapped as it is touched, so
  // the page faults counted are its as much as the string's.
  GTEST_SKIP() << "the address sanitizer's shadow pages change the fault count";
#endif
#if defined(__SANITIZE_THREAD__) || defined(KORVAL_THREAD_SANITIZER)
  // So is the thread sanitizer's shadow and its record of each page's
  // accesses: the count would be the sanitizer's, not the string's.
  GTEST_SKIP() << "the thread sanitizer's shadow pages change the fault count";
#endif
  // A system that cannot map ahead leaves the pages to be mapped as written.
  void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool can_populate = ::madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
  ::munmap(probe, 4096);
  if (!can_populate) GTEST_SKIP() << "the system cannot map memory ahead of use";

  constexpr std::size_t kBytes = std::size_t{16} << 20;
  std::string text;
  reserve_large(text, kBytes);
  const long before = minor_faults();
  text.resize(kBytes, 'z');
  const long faults = minor_faults() - before;
  EXPECT_LT(faults, static_cast<long>(kBytes / 4096 / 64)) << "one fault per page would be " << kBytes / 4096;
  EXPECT_EQ(text.back(), 'z');
}

}  // namespace
}  // namespace korval::platform
