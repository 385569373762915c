// record_runs.h: the runs of records a connection's read cache keeps: the
// records a next (a previous) read in one statement, its landing and the
// window after (before) it, each with its values. Their storage is reused
// from one run to the next, so reading on through a table allocates
// nothing once the runs have grown. A record is found by its rank in its
// order, and by its id near the record found last in each run (a reader
// moves on from the record it stands on; a record that is not near one of
// them is not found, and is read from the file again).
#pragma once

#include <cstdint>
#include <vector>

#include "record_order.h"

namespace te {

// Records at consecutive ranks of one order that one statement read.
struct RecordRun {
  int64_t firstRank = 0;  // the rank of rows[0]
  int64_t step = 1;       // +1: the rows go up in rank (ahead), -1: down
  size_t used = 0;        // rows[0..used) are records; the rest is storage
  uint64_t filledAt = 0;  // the owner's count of forgetting when it was read
  // Each row's `at` is the record in the order, its `extra` the record's
  // values (by field, from index 0, normalized).
  std::vector<OrderedRow> rows;
};

class RecordRuns {
 public:
  // Keeps at most `most` runs (at least one).
  explicit RecordRuns(size_t most) : slots_(most > 0 ? most : 1) {}

  // Storage for the next run to read: the slot after the last one handed
  // out, in turn, so a run kept there (the oldest) is forgotten now. Its
  // rows keep their storage; `used` is 0. keep() keeps it.
  RecordRun &toFill();
  // Keeps `run`, which toFill gave and which holds the records of order
  // number `order` (a number the caller gives each of its orders); an
  // empty run is not kept.
  void keep(RecordRun &run, size_t order);
  // Forgets every run; their storage stays for the next ones.
  void forgetAll();

  // A record in a kept run: its row, its rank and its order's number.
  struct Found {
    const OrderedRow *row = nullptr;
    const RecordRun *run = nullptr;
    int64_t rank = 0;
    size_t order = 0;
  };
  // The record at rank `rank` of order `order`; null when no kept run
  // holds it. Valid until the runs change (toFill, keep, forgetAll).
  const Located *atRank(size_t order, int64_t rank) const;
  // Record `id` in a kept run, when it is the record found last in the
  // run, or the one right after or before it; row null otherwise. `where`
  // says which runs are looked at.
  enum class Runs : uint8_t { Latest, All };
  Found find(int64_t id, Runs where) const;

 private:
  struct Slot {
    RecordRun run;
    size_t order = 0;
    bool kept = false;
    mutable uint32_t near = 0;  // the row found last
  };

  // The record at row `row` of slot `slot`, found now.
  Found foundAt(uint32_t slot, uint32_t row) const;

  std::vector<Slot> slots_;
  uint32_t next_ = 0;            // the slot toFill hands out next
  mutable uint32_t latest_ = 0;  // the slot of the record found last
};

}  // namespace te
