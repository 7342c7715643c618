// Folders listed and batches worked on several threads, taken in walk order,
// also when taking waits for something else to be ready.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sample_lib/scan_batches.h"

namespace korval::sample_lib {
namespace {

constexpr std::size_t kDepth = 3;
constexpr int kMiddleBatches = 20;

// Each folder holds, in walk order: a batch, a sub-folder, twenty batches,
// another sub-folder and a last batch; folders kDepth deep hold only batches.
void list_numbered(FolderNode& node, ScanTree& tree) {
  auto batch = [&](const std::string& what) {
    auto b = std::make_unique<ScanBatch>();
    b->paths = node.relpath + what;
    tree.add_batch(node, std::move(b));
  };
  auto child = [&](const std::string& name) {
    if (node.depth >= kDepth) return;
    auto c = std::make_unique<FolderNode>();
    c->name = name;
    c->relpath = node.relpath + name + "/";
    c->depth = node.depth + 1;
    tree.add_child(node, std::move(c));
  };
  batch("a");
  child("c1");
  for (int i = 0; i < kMiddleBatches; ++i) batch("b" + std::to_string(i));
  child("c2");
  batch("z");
}

void expected_order(const std::string& relpath, std::size_t depth, std::vector<std::string>& out) {
  out.push_back(relpath + "a");
  if (depth < kDepth) expected_order(relpath + "c1/", depth + 1, out);
  for (int i = 0; i < kMiddleBatches; ++i) out.push_back(relpath + "b" + std::to_string(i));
  if (depth < kDepth) expected_order(relpath + "c2/", depth + 1, out);
  out.push_back(relpath + "z");
}

TEST(ScanTreeTest, TakingLaterNeitherHoldsTheListersNorChangesTheWalkOrder) {
  // Far more batches than may be on their way at once (8 per worker): done
  // batches that may not be taken yet do not count towards that limit, and
  // the folder the taker waits in is never held back by it.
  std::vector<std::string> expected;
  expected_order("", 0, expected);
  for (const std::size_t workers : {0u, 3u}) {
    for (const bool taking_later : {false, true}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers, taking later " << taking_later);
      std::atomic<std::size_t> worked{0};
      std::vector<std::string> taken;
      std::size_t worked_twice = 0;
      ScanTree tree(
          workers, list_numbered,
          [&](ScanBatch& b) {
            b.indexed = true, ++worked;
            b.lines += 'w';
          },
          [&](ScanBatch& b) {
            EXPECT_TRUE(b.indexed);
            taken.push_back(b.paths);
            worked_twice += b.lines == "ww";
          },
          /*taking=*/!taking_later);
      const std::size_t done_first = workers == 0 ? 1 : 100;
      std::jthread opener;
      if (taking_later) {
        opener = std::jthread([&] {
          // Once a good part of the batches is done, as a slow load of the
          // previous items would; those are worked on again.
          // A batch is counted as its work runs, a little before the tree
          // records it done: one may still be on its way on each thread.
          while (worked.load() < done_first + workers + 1) std::this_thread::yield();
          tree.start_taking(/*work_again=*/true);
        });
      }
      tree.run(std::make_unique<FolderNode>());
      EXPECT_EQ(taken, expected);
      if (taking_later) {
        EXPECT_GE(worked_twice, done_first);
      }
    }
  }
}

TEST(ScanTreeTest, AFailureComesAfterWhatPrecedesItInWalkOrder) {
  struct Case {
    const char* what;
    bool in_listing;
  };
  for (const Case c : {Case{"listing", true}, Case{"work", false}}) {
    for (const std::size_t workers : {0u, 3u}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << workers << " workers");
      std::vector<std::string> taken;
      ScanTree tree(
          workers,
          [&](FolderNode& node, ScanTree& t) {
            list_numbered(node, t);
            if (c.in_listing && node.relpath == "c1/c2/") throw std::runtime_error("unreadable");
          },
          [&](ScanBatch& b) {
            if (!c.in_listing && b.paths == "c1/c2/b3") throw std::runtime_error("unreadable");
          },
          [&](ScanBatch& b) { taken.push_back(b.paths); });
      EXPECT_THROW(tree.run(std::make_unique<FolderNode>()), std::runtime_error);
      std::vector<std::string> expected;
      expected_order("", 0, expected);
      const std::string last = c.in_listing ? "c1/c2/z" : "c1/c2/b2";
      expected.resize(std::find(expected.begin(), expected.end(), last) - expected.begin() + 1);
      EXPECT_EQ(taken, expected);
    }
  }
}

}  // namespace
}  // namespace korval::sample_lib
