// commit_notes.cc: the notes of a write transaction's changes.
#include "commit_notes.h"

#include <sqlite3.h>

#include <algorithm>

namespace te {

int64_t CommitNotes::rowsChanged(sqlite3 *db) {
  return db ? sqlite3_total_changes64(db) : 0;
}

void CommitNotes::valuesChanged(sqlite3 *db, int64_t id, int64_t rowsBefore) {
  notes_.push_back(Note{id, rowsBefore, rowsChanged(db)});
}

CommitChanges CommitNotes::take(sqlite3 *db, int64_t rowsAtBegin) noexcept {
  try {
    return described(db, rowsAtBegin);
  } catch (...) {  // no memory for the ids: the commit may have changed anything
    notes_.clear();
    return CommitChanges{};
  }
}

CommitChanges CommitNotes::described(sqlite3 *db, int64_t rowsAtBegin) {
  CommitChanges changes;
  // Notes of transactions rolled back before this one began are older.
  int64_t covered = rowsAtBegin;
  for (const Note &note : notes_) {
    if (note.from < rowsAtBegin) continue;
    if (note.from != covered) {  // rows changed between two noted writes
      notes_.clear();
      return changes;
    }
    covered = note.to;
    ++changes.counted;
    if (std::find(changes.records.begin(), changes.records.end(), note.id) == changes.records.end())
      changes.records.push_back(note.id);
  }
  // A transaction without notes may have changed the schema, which counts
  // no rows: anything.
  const bool noted = !changes.records.empty();
  notes_.clear();
  changes.anything = !noted || covered != rowsChanged(db);
  if (changes.anything) {
    changes.records.clear();
    changes.counted = 0;
  }
  return changes;
}

}  // namespace te
