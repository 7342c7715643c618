// Batches worked on several threads and taken in the order they were
// submitted, also when taking waits for something else to be ready.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "sample_lib/scan_batches.h"

namespace korval::sample_lib {
namespace {

std::unique_ptr<ScanBatch> numbered(std::size_t n) {
  auto batch = std::make_unique<ScanBatch>();
  batch->paths = std::to_string(n);
  return batch;
}

TEST(OrderedBatchesTest, TakingLaterNeitherHoldsTheSubmitterNorChangesTheOrder) {
  // More batches than may be on their way at once (8 per worker): done
  // batches that may not be taken yet do not count towards that limit.
  constexpr std::size_t kBatches = 200;
  for (const std::size_t workers : {0u, 3u}) {
    SCOPED_TRACE(workers);
    std::atomic<std::size_t> worked{0};
    std::vector<std::string> taken;
    OrderedBatches batches(
        workers, [&](ScanBatch& b) { b.indexed = true, ++worked; },
        [&](ScanBatch& b) {
          EXPECT_TRUE(b.indexed);
          taken.push_back(b.paths);
        },
        /*taking=*/false);
    for (std::size_t n = 0; n < kBatches; ++n) batches.submit(numbered(n));
    EXPECT_TRUE(taken.empty());

    std::jthread opener([&] {
      // Once every batch is done, as a slow load of the previous items would.
      while (worked.load() < kBatches) std::this_thread::yield();
      batches.start_taking();
    });
    batches.finish();
    ASSERT_EQ(taken.size(), kBatches);
    for (std::size_t n = 0; n < kBatches; ++n) EXPECT_EQ(taken[n], std::to_string(n));
  }
}

}  // namespace
}  // namespace korval::sample_lib
