// change_counter.h: a table's change counter in shared memory.
//
// A page of NAME.lck, mapped shared by every session that has the table's
// liveness file open, holds a 64-bit counter that every commit to NAME.db
// through a session's connection moves twice, like a sequence lock: to an
// odd value before the commit (while the writer holds SQLite's write lock)
// and to the next even value after it. The counter only grows. So a
// reader that saw an even value V, and sees V again later, knows that no
// commit happened in between; an odd value means a commit may be under
// way, or a writer was killed inside one (the counter stays odd until the
// next writer's commit): the reader then trusts nothing it remembers.
#pragma once

#include <cstdint>
#include <optional>

#include "change_ring.h"
#include "change_source.h"
#include "shared_page.h"

namespace te {

class ChangeCounter final : public ChangeSource {
 public:
  ChangeCounter() = default;

  // Maps the counter page of the open liveness file `fd`, growing the file
  // to hold it. When that fails the counter is unmapped and stable() never
  // gives a value: readers always go to the file.
  static ChangeCounter map(int fd);

  // The counter when it is even (no commit under way); nothing when it is
  // odd or unmapped.
  std::optional<uint64_t> stable() const override;
  // The counter as it stands, odd or even; nothing when unmapped.
  std::optional<uint64_t> current() const override;
  // Called inside a write transaction right before it commits: notes what
  // the commit changes in the ring, then moves the counter to an odd value
  // (the entry's tag).
  void beforeCommit(const CommitChanges &changes);
  // Adds to `records` the records whose values the commits after the
  // counter value `from` (even) up to `to` changed; false when one of them
  // may have changed more (see ChangeRing::changedBetween).
  bool changedBetween(uint64_t from, uint64_t to, std::vector<int64_t> &records,
                      int64_t *counted = nullptr) const override {
    return ring_.changedBetween(from, to, records, counted);
  }
  // The token of the session whose commit is tagged `tag` (odd), as the
  // ring says; nothing when it does not.
  std::optional<int64_t> writerOf(uint64_t tag) const override { return ring_.writerOf(tag); }
  // Called after that commit went through: moves the counter on to even,
  // unless another writer has moved it since (it makes it even itself).
  void afterCommit();

 private:
  SharedPage page_;  // kChangeCounterPage
  ChangeRing ring_;
  uint64_t pending_ = 0;  // the odd value beforeCommit set, 0 none
};

}  // namespace te
