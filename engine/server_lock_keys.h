// server_lock_keys.h: the advisory lock keys that stand for one table's
// locks on a PostgreSQL server.
//
// Every key is a positive int8 (the server's one-number advisory form):
// bits 62..40 hold the table's number on the server (1 .. 2^23 - 1), bits
// 39..0 a slot. Slots below kRecordSlots stand for the whole table; a
// record's slot is kRecordSlots + its id. Ids past the slots' range fold
// onto it, so two such records of one table may share a key (a lock on one
// then refuses the other); the engine's ids stay far below it. Number 0
// holds the key that serializes installing the server's catalog of tables
// and its lock functions.
#pragma once

#include <cstdint>

#include "tabengine.h"

namespace te {

inline constexpr int64_t kSlotBits = 40;
inline constexpr int64_t kSlotSpan = int64_t{1} << kSlotBits;
inline constexpr int32_t kMaxServerTableNumber = (1 << 23) - 1;

// What each table slot stands for (see server_locks.h for who takes it in
// which mode).
// Full and Write are met by lock requests only; reads and writes meet a
// full or write lock on Reads and Writes, which its holder takes only
// once it has Full or Write, so that they never wait in line behind a
// lock request that is itself still waiting.
enum class TableSlot : int64_t {
  Full = 1,   // exclusive: a full lock; shared: the locks a full lock stops
  Write = 2,  // exclusive: a write lock; shared: the locks a write lock stops
  Gate = 3,   // exclusive: a write under way (or waiting); shared: a guard
  // 4 + type: held shared by every session holding a table lock of that
  // type, so that reports can tell the types apart.
  TypeMarks = 4,
  Reads = 9,    // exclusive: a full lock; shared: reads and writes under way
  Writes = 10,  // exclusive: a write lock; shared: writes under way
  // A session lock held by every connection that has the table open:
  // shared by sessions that share their tables, exclusive by one that
  // uses them alone (share mode 1). Delete, rename, copy onto the table
  // and index changes need it free (exclusive, for their transaction).
  Open = 11,
  // Exclusive: a change by name, for its transaction, from before it asks
  // for the Open key; an open that the Open key is kept from tells by it
  // that a change keeps the table, not a session that has it open.
  Claim = 12,
};
inline constexpr int64_t kRecordSlots = 16;

constexpr int64_t serverLockKey(int32_t table, int64_t slot) {
  return (int64_t{table} << kSlotBits) | slot;
}
constexpr int64_t tableSlotKey(int32_t table, TableSlot slot) {
  return serverLockKey(table, static_cast<int64_t>(slot));
}
constexpr int64_t typeMarkKey(int32_t table, int type) {
  return serverLockKey(table, static_cast<int64_t>(TableSlot::TypeMarks) + type);
}
constexpr int64_t recordKey(int32_t table, int64_t record) {
  const int64_t span = kSlotSpan - kRecordSlots;
  int64_t folded = record % span;
  if (folded < 0) folded += span;
  return serverLockKey(table, kRecordSlots + folded);
}
inline constexpr int64_t kSetupKey = serverLockKey(0, 1);

}  // namespace te
