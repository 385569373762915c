// change_ring.h: what each commit to a table changed, in shared memory
// beside the table's change counter (change_counter.h).
//
// Every commit moves the change counter to an odd value, its tag; before
// it does, the writer puts an entry under that tag into a ring of pages of
// NAME.lck: the ids of the records whose values it changed, when it
// changed nothing else (no record added, deleted or moved in any order, no
// other row), or "anything" otherwise. A reader that last looked at the
// counter at an even value V and now sees W learns from the entries of the
// odd tags between them which records to forget, and keeps the rest. An
// entry is written like a sequence lock (its tag cleared, the ids written,
// the tag set), so a reader never takes a half-written one; an entry that
// is missing, overwritten by a later turn of the ring or half written by
// a writer killed meanwhile makes the reader forget everything, as does
// "anything". The entry names its writer too, so that a reader that finds
// the counter at the tag can tell a commit under way (its writer lives)
// from one whose writer was killed inside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "shared_page.h"

namespace te {

// What one commit changed, as its writer tells it.
struct CommitChanges {
  bool anything = true;  // false: only the values of `records`
  std::vector<int64_t> records;
  int64_t counted = 0;  // how far it moved the table's change count
  int64_t writer = 0;   // the committing session's token (0: not told)
};

class ChangeRing {
 public:
  // The most record ids an entry holds (a commit changing more is
  // "anything"), and how many entries the ring keeps.
  static constexpr size_t kIdsPerEntry = 5;
  static constexpr size_t kPages = 16;

  ChangeRing() = default;
  // Maps the ring's pages of the open liveness file `fd` (unmapped when
  // that fails: every question then gives "anything").
  static ChangeRing map(int fd);
  explicit operator bool() const { return static_cast<bool>(pages_); }

  // Puts the entry of the commit tagged `tag` (odd). Called by the writer
  // holding SQLite's write lock, so one writer at a time.
  void put(uint64_t tag, const CommitChanges &changes);
  // Adds to `records` the records that the commits tagged between `from`
  // (even, excluded) and `to` (included) changed. False when one of them
  // may have changed anything else, or its entry is gone: then the
  // reader can trust nothing it remembers from before `to`. `counted`,
  // when given, grows by how far they moved the table's change count.
  bool changedBetween(uint64_t from, uint64_t to, std::vector<int64_t> &records,
                      int64_t *counted = nullptr) const;
  // The token of the session whose commit is tagged `tag`; nothing when
  // its entry is gone, half written or names none.
  std::optional<int64_t> writerOf(uint64_t tag) const;

  // The number of entries the ring holds.
  static size_t capacity();

 private:
  SharedPage pages_;
};

}  // namespace te
