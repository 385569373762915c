// fenwick_test.cc: the counted index's tree of block counts: slots appended
// one by one give the same sums and the same "which slot holds item n" as
// the tree built from all counts at once, for runs of many lengths (the
// tree's nodes cover ranges that end at every power of two).
#include "fenwick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace storage_test {
namespace {

// Slot i holds 1 + (i * 7) % 5 items.
std::vector<int64_t> countsOf(size_t slots) {
  std::vector<int64_t> counts;
  for (size_t i = 0; i < slots; ++i) counts.push_back(1 + static_cast<int64_t>(i * 7 % 5));
  return counts;
}

TEST(FenwickTest, AppendedSlotsSumAsTheTreeBuiltAtOnce) {
  for (size_t slots : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u, 31u, 64u, 100u}) {
    std::vector<int64_t> counts = countsOf(slots);
    te::Fenwick appended;
    for (int64_t count : counts) appended.push_back(count);
    te::Fenwick built;
    built.assign(counts);
    ASSERT_EQ(appended.size(), slots);
    int64_t sum = 0;
    for (size_t slot = 0; slot < slots; ++slot) {
      EXPECT_EQ(appended.before(slot), sum) << slots << " slots, before slot " << slot;
      sum += counts[slot];
    }
    EXPECT_EQ(appended.total(), built.total()) << slots << " slots";
    for (int64_t n = 1; n <= sum; ++n) {
      int64_t before = 0, builtBefore = 0;
      EXPECT_EQ(appended.find(n, before), built.find(n, builtBefore)) << slots << " slots, n " << n;
      EXPECT_EQ(before, builtBefore);
    }
  }
}

TEST(FenwickTest, AppendsAfterChangesAndAfterAnAssignedTree) {
  te::Fenwick tree;
  tree.assign({3, 1, 2});
  tree.add(1, 4);  // 3, 5, 2
  tree.push_back(6);
  tree.add(0, -1);  // 2, 5, 2, 6
  tree.push_back(1);
  std::vector<int64_t> expected = {2, 5, 2, 6, 1};
  int64_t sum = 0;
  for (size_t slot = 0; slot < expected.size(); ++slot) {
    EXPECT_EQ(tree.before(slot), sum) << "slot " << slot;
    sum += expected[slot];
  }
  EXPECT_EQ(tree.total(), sum);
}

}  // namespace
}  // namespace storage_test
