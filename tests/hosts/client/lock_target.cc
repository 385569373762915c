// lock_target.cc: a record or table lock named on the command line.
#include "lock_target.h"

#include "roles.h"
#include "tabengine.h"

namespace hosts {

LockTarget parseLockTarget(const std::string &text) {
  // The batch target carries TE_LOCK_FULL as its number, so takeLock and dropLock can pass it to
  // the table lock calls like any other table type.
  if (text == "batch") return {LockTarget::kBatch, TE_LOCK_FULL, text};
  const size_t colon = text.find(':');
  // Without a colon substr gets npos and kind becomes the whole text, so a bare "record" passes
  // the kind test and only the npos test refuses it.
  const std::string kind = text.substr(0, colon);
  if (colon == std::string::npos || (kind != "record" && kind != "table"))
    throw UsageError("a lock is record:ID, table:TYPE or batch, not '" + text + "'");
  LockTarget target{kind == "record" ? LockTarget::kRecord : LockTarget::kTable, 0, text};
  target.number = wholeNumber(text.substr(colon + 1), "the lock's number");
  if (target.kind == LockTarget::kTable &&
      (target.number < TE_LOCK_FULL || target.number > TE_LOCK_PREVENT_FULL))
    throw UsageError("a table lock's type is 1 to 4");
  return target;
}

int16_t takeLock(const OpenTable &table, const LockTarget &target, uint16_t *lock) {
  te_call_begin();
  if (target.kind != LockTarget::kRecord)
    return te_table_lock(table.table(), static_cast<int16_t>(target.number));
  // The record lock call takes no Id, so the search must make the record current first; its
  // failure is returned and *lock stays untouched.
  const int16_t code = goToId(table, target.number);
  return code == TE_OK ? te_record_lock(table.table(), lock) : code;
}

void dropLock(const OpenTable &table, const LockTarget &target, uint16_t lock) {
  if (target.kind == LockTarget::kRecord) {
    te_record_unlock(table.table(), lock);
    return;
  }
  // The batch is rolled back while the full lock is still held.
  if (target.kind == LockTarget::kBatch) te_batch_end(table.table(), 0);
  te_table_unlock(table.table(), static_cast<int16_t>(target.number));
}

}  // namespace hosts
