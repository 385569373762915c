// commit_notes.h: what a write transaction on a table's connection
// changed, as the writes tell it, for the change ring (change_ring.h).
//
// A write that changes only the values of one record, and no field any
// order of the table goes by, notes the record and the span of SQLite's
// count of changed rows its statements took. At the commit, the notes
// describe the transaction only when their spans cover every row changed
// since the write transaction began; any change nobody noted (an add, a
// delete, a change of an ordered field, anything else) makes the commit
// "anything", and so does a transaction without notes (a change of the
// schema counts no rows). So forgetting to note a write costs readers their memory,
// never their freshness.
#pragma once

#include <cstdint>
#include <vector>

#include "change_ring.h"

struct sqlite3;

namespace te {

class CommitNotes {
 public:
  // SQLite's count of rows changed on `db` so far (0 without a handle).
  static int64_t rowsChanged(sqlite3 *db);
  // Notes that the statements since `rowsBefore` (rowsChanged then) changed
  // only values of record `id` that no order goes by, and counted one
  // change of the table (countChange).
  void valuesChanged(sqlite3 *db, int64_t id, int64_t rowsBefore);
  // At the commit of the write transaction that began when rowsChanged was
  // `rowsAtBegin`: what it changed ("anything" when memory runs out).
  // Forgets the notes.
  CommitChanges take(sqlite3 *db, int64_t rowsAtBegin) noexcept;

 private:
  CommitChanges described(sqlite3 *db, int64_t rowsAtBegin);
  struct Note {
    int64_t id;
    int64_t from, to;  // rowsChanged before and after the write
  };
  std::vector<Note> notes_;
};

}  // namespace te
