// read_cache.h: what a session's connection remembers of a table between
// operations, and when it may answer from it.
//
// The rule: an operation sees every commit that finished before the call
// it belongs to began. A call is what the engine's user marks with
// te_call_begin (the library: one export); a user that never marks calls
// makes every operation a call of its own. At the first operation of a
// call on a table, the cache looks at the table's change counter
// (change_counter.h): when it still has the even value the remembered
// records were read under, nobody has committed since and the call is
// answered from memory; otherwise everything remembered is forgotten and
// the operation reads the file. What a read transaction finds is kept
// under the counter value seen before it began (nothing is kept when that
// value was odd). This session's own commits forget everything at once.
//
// Remembered: record values by id, and per open order the records found
// at known ranks (the current record, the records around it, a window
// ahead of a next) and the record count; and the table's change count
// (what te_table_changed compares), under the counter value it was read
// at, so asking whether anybody changed the table reads no file while the
// counter stands still. Bounded: past a few thousand
// entries the cache starts again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "change_counter.h"
#include "record_io.h"
#include "record_order.h"

namespace te {

struct Session;
struct TableHandle;
class TableStore;

// What one read transaction found, for the cache to keep.
struct Gathered {
  struct Row {
    int64_t rank = 0;
    Located at;
  };
  std::vector<Row> rows;  // in the handle's open order
  std::vector<std::pair<int64_t, Values>> values;
  std::optional<int64_t> count;
};

class ReadCache {
 public:
  // `counter`, the table's change counter, outlives the cache; `enabled`
  // false (a journal whose file may be shared between hosts, where the
  // counter page is not shared) makes it remember nothing.
  ReadCache(const ChangeCounter &counter, bool enabled) : counter_(&counter), enabled_(enabled) {}

  // True when what is remembered may answer this operation: checked once
  // per call (every operation when the session marks no calls).
  bool fresh(const Session &s);
  // The counter before a read transaction begins: what it finds is kept
  // under this value (nothing when the counter is odd or unmapped).
  std::optional<uint64_t> stampBefore() const;
  // Keeps what a read transaction that began after `stamp` was taken found.
  void adopt(std::optional<uint64_t> stamp, const std::string &order, Gathered &&found);
  // Forgets everything (this session committed to the table).
  void forget();
  // How many records a next or previous reads ahead now (0: none). A
  // window is worth its statement only when its records are used before
  // the next commit forgets them: after a commit of another session cut
  // one short, no window is read, then a few records, doubling (up to the
  // most) each time a window was used up; so a reader beside a busy writer
  // reads few records it never uses.
  size_t nextWindow();
  // Makes the next operation look at the change counter again, also inside
  // the call (a lock was granted, which must see every commit before it).
  void recheck() { checkedCall_ = 0; }

  // Lookups; nothing when not remembered.
  const Values *values(int64_t id) const;
  std::optional<Located> atRank(const std::string &order, int64_t rank) const;
  std::optional<int64_t> rankOf(const std::string &order, int64_t id) const;
  std::optional<int64_t> count() const { return count_; }

  // The table's change count (its te_meta entry) when it was read under
  // the counter value the counter still has; nothing otherwise.
  std::optional<int64_t> changeCount() const;
  // Keeps the change count a read that began after `stamp` was taken found.
  void noteChangeCount(std::optional<uint64_t> stamp, int64_t changes);

 private:
  struct OrderRows {
    std::map<int64_t, Located> byRank;
    std::unordered_map<int64_t, int64_t> rankOfId;
  };
  void clear();

  const ChangeCounter *counter_;
  bool enabled_;
  std::optional<uint64_t> validated_;  // the counter the entries hold for
  uint64_t checkedCall_ = 0;           // the call whose check `trusted_` is
  bool trusted_ = false;
  size_t window_ = 64;     // the last window's size (the most at first)
  bool cutShort_ = false;  // a commit forgot remembered records since then
  size_t entries_ = 0;
  std::unordered_map<int64_t, Values> values_;
  std::unordered_map<std::string, OrderRows> orders_;
  std::optional<int64_t> count_;
  // The change count and the counter value it was read under: valid while
  // the counter keeps that value, whatever else is forgotten.
  std::optional<std::pair<uint64_t, int64_t>> changeCount_;
};

// The table's change count (te_meta), read from the file only when the
// change counter moved, or is odd, since it was last read. Throws SqlError.
int64_t changeCountOf(TableStore &store);

// The key of a handle's open order in the cache.
std::string orderKey(const RecordOrder &order);

// Runs a read of `handle`'s table: `fromCache` first when the cache is
// fresh (it gives nothing when what it needs is not remembered); else
// `body` in a read transaction under the read lock rule, whose findings
// the cache keeps when it succeeds. Gives the operation's result.
int16_t runRead(Session &s, TableHandle &handle,
                const std::function<std::optional<int16_t>()> &fromCache,
                const std::function<int16_t(Gathered &)> &body);

// True for record values small enough to remember (memo values can be
// large).
bool worthRemembering(const Values &values);

// Inside a read transaction: notes the record `at`, at rank `rank` of the
// handle's open order, with its values and the record count, for the cache.
// `checkRank`: the rank was not read from the counted index; it is
// remembered only when the index agrees. Notes nothing when the counted
// index is damaged.
void gatherLanding(const TableHandle &handle, const Located &at, int64_t rank, Gathered &found,
                   bool checkRank = false);
// Inside a read transaction after a next (`ahead`) or a previous landed on
// `at` (rank `rank`): reads a window of the records after (before) it, with
// their values, in one statement per level of the position, for the cache
// (not on tables with memo fields).
void gatherWindow(const TableHandle &handle, const Located &at, int64_t rank, bool ahead,
                  Gathered &found);

}  // namespace te
