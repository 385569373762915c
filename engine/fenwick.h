// fenwick.h: a Fenwick (binary indexed) tree over counts, for prefix sums
// and "which slot holds the n-th item" in O(log m).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace te {

class Fenwick {
 public:
  // Replaces every count (slot i holds counts[i]). O(m).
  void assign(const std::vector<int64_t> &counts) {
    tree_.assign(counts.size() + 1, 0);
    for (size_t i = 0; i < counts.size(); ++i) {
      tree_[i + 1] += counts[i];
      size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
      if (parent < tree_.size()) tree_[parent] += tree_[i + 1];
    }
  }
  // Appends a slot holding `count` after the last one. O(log m).
  void push_back(int64_t count) {
    if (tree_.empty()) tree_.push_back(0);
    size_t i = tree_.size();
    // Node i sums the counts of the slots i - lowbit(i) .. i - 1 (0-based).
    tree_.push_back(count + before(i - 1) - before(i - (i & (~i + 1))));
  }
  // The number of slots.
  size_t size() const { return tree_.empty() ? 0 : tree_.size() - 1; }
  // Adds `delta` to slot `slot`'s count.
  void add(size_t slot, int64_t delta) {
    for (size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  // The sum of the counts of the slots before `slot`.
  int64_t before(size_t slot) const {
    int64_t sum = 0;
    for (size_t i = slot; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }
  int64_t total() const { return tree_.empty() ? 0 : before(tree_.size() - 1); }
  // The slot holding item n (1-based, n at most the total) and, in
  // `itemsBefore`, the count of the slots before it.
  size_t find(int64_t n, int64_t &itemsBefore) const {
    size_t slot = 0;
    int64_t sum = 0;
    size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2)
      if (slot + step < tree_.size() && sum + tree_[slot + step] < n) {
        slot += step;
        sum += tree_[slot];
      }
    itemsBefore = sum;
    return slot;
  }

 private:
  std::vector<int64_t> tree_;  // 1-based
};

}  // namespace te
