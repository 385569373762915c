// lock_report.cc: the engine's lock report as the tool shows it.
#include "lock_report.h"

#include "examine_report.h"
#include "field_values.h"

namespace zamtab {
namespace {

// Turns the engine's lock report into a LockRegistry of plain values, which keeps no pointers into
// the report. readLockRegistry() walks the report's three arrays in their order, and shownRecord()
// joins a locked record's field values into one text with the help of valueText(). Entries of dead
// holders are copied too, so leaving them out is up to the caller.
HolderInfo holderOf(const TeHolderInfo &holder) {
  return {holder.client, holder.since, holder.alive != 0};
}

std::string valueText(const TeFieldValue &value) {
  // Blank is tested before the kind, so a blank field shows nothing after its equals sign, as in
  // "Born=".
  if (value.blank) return "";
  switch (value.kind) {
    case TE_FIELD_SHORT:
      return std::to_string(value.shortValue);
    case TE_FIELD_NUMBER:
      return numberText(value.number);
    case TE_FIELD_DATE:
      return dateText(value.date);
    default:
      return value.text;
  }
}

// "Name=Ada, Born=1815-12-10".
std::string shownRecord(const TeRecordLockInfo &lock) {
  if (!lock.found) return "(deleted)";
  std::string shown;
  // Each part holds at least "=", so an empty text here means the first part, which gets no comma.
  for (int32_t i = 0; i < lock.valueCount; ++i)
    shown += (shown.empty() ? "" : ", ") + std::string(lock.values[i].name) + "=" +
             valueText(lock.values[i]);
  return shown;
}

}  // namespace

LockRegistry readLockRegistry(const std::string &table) {
  const ExamineReport<TeLockReport> report = examineTable<TeLockReport>(table, te_examine_locks);
  LockRegistry registry;
  for (int32_t i = 0; i < report->sessionCount; ++i)
    registry.sessions.push_back(
        {holderOf(report->sessions[i].holder), report->sessions[i].exclusive != 0});
  for (int32_t i = 0; i < report->tableLockCount; ++i) {
    const TeTableLockInfo &lock = report->tableLocks[i];
    registry.tableLocks.push_back({holderOf(lock.holder), lock.type, lock.count});
  }
  for (int32_t i = 0; i < report->recordLockCount; ++i) {
    const TeRecordLockInfo &lock = report->recordLocks[i];
    registry.recordLocks.push_back({holderOf(lock.holder), shownRecord(lock)});
  }
  return registry;
}

}  // namespace zamtab
