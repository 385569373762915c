// write_batch.h: write batches: many writes of one session on one table
// in one SQLite transaction (te_batch_begin, te_batch_end).
//
// A batch is a write transaction on the table's connection, opened by a
// handle that holds a full table lock, so no other session reads, writes
// or locks the table meanwhile. While it is open, every transaction the
// engine begins on that connection (each write, lock and read) becomes a
// savepoint inside it: an operation that fails rolls back its own changes
// alone, and the batch goes on. The batch's end commits or rolls back all
// of it at once; a process killed before the end leaves nothing of it.
#pragma once

#include <cstdint>

#include "session.h"

namespace te {

// While it lives, the write operations begun on `db` change the table by
// one statement at most, which SQLite undoes alone when it fails: inside a
// write batch on a table file they take no savepoint of their own. Should
// one fail after its statement changed the table, the batch is lost (its
// end rolls all of it back), so no write is ever kept in part.
class OneStatementWrite {
 public:
  explicit OneStatementWrite(Connection &db) : db_(db), before_(db.batchNotes().oneStatementWrite) {
    db.batchNotes().oneStatementWrite = true;
  }
  ~OneStatementWrite() { db_.batchNotes().oneStatementWrite = before_; }
  OneStatementWrite(const OneStatementWrite &) = delete;
  OneStatementWrite &operator=(const OneStatementWrite &) = delete;

 private:
  Connection &db_;
  bool before_;
};

// Rolls back the batch open on table handle `number`, if any (the handle
// is closing, or lets go of its full lock, which the batch needs). Never
// throws.
void abandonBatchOf(uint16_t number) noexcept;

}  // namespace te
