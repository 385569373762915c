// read_cache.h: what a session's connection remembers of a table between
// operations, and when it may answer from it.
//
// The rule: an operation sees every commit that finished before the call
// it belongs to began. A call is what the engine's user marks with
// te_call_begin (the library: one export); a user that never marks calls
// makes every operation a call of its own. At the first operation of a
// call on a table, the cache looks at the table's change counter
// (change_source.h: a file's in shared memory, change_counter.h; on the
// server the table's data version, one round trip, server_changes.h):
// when it still has the value the remembered records
// were read under, nobody has committed since and the call is answered
// from memory; when it has moved, the change ring says what the commits
// since changed (on the server nothing is said: everything is forgotten):
// when they changed only the values of some records, those
// records' values are forgotten and the rest still answers; otherwise
// (the ring no longer reaches back, or a commit changed more) everything
// is forgotten and the operation reads the file. What a read transaction
// finds is kept under the counter value seen before it began. This
// session's own commits forget everything at once.
//
// Remembered: record values by id, and per open order the records found
// at known ranks (the current record, the records around it) and the
// record count; the last few runs of records a next or a previous read in
// one statement (its landing and the window past it, with their values),
// whose storage the next runs reuse, so reading on allocates nothing; and
// the table's change count (what te_table_changed compares), under the
// counter value it was read at, so asking whether anybody changed the
// table reads no file while the counter stands still. Bounded: past a few
// thousand entries the cache starts again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "change_source.h"
#include "record_io.h"
#include "record_order.h"
#include "record_runs.h"

namespace te {

class LiveFile;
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
  RecordRun *run = nullptr;  // lent by the cache, of the handle's open order
};

class ReadCache {
 public:
  // `counter`, the table's change counter (a file's, or the server's data
  // version), and `live`, the table's liveness file (which tells whether a
  // writer lives; null: unknown), outlive the cache; `enabled` false (a
  // journal whose file may be shared between hosts, where the counter page
  // is not shared) makes it remember nothing.
  ReadCache(const ChangeSource &counter, bool enabled, const LiveFile *live = nullptr)
      : counter_(&counter), live_(live), enabled_(enabled), runs_(kRunsKept) {}

  // The records a next or a previous reads past its landing: at first, and
  // at most; and how many of the latest runs the cache keeps (about as many
  // records as it keeps elsewhere).
  static constexpr size_t kFirstWindow = 64;
  static constexpr size_t kMostWindow = 256;
  static constexpr size_t kRunsKept = 8192 / kMostWindow;

  // True when a look at the change counter costs a round trip (the
  // server's data version).
  bool looksCostly() const { return counter_->remote(); }
  // True when what is remembered may answer this operation: checked once
  // per call (every operation when the session marks no calls).
  bool fresh(const Session &s);
  // After a read that the cache adopted: what it remembers holds for the
  // rest of the call (the read saw every commit before the call began),
  // so the call's next operations look at the counter no more.
  void trustForCall(const Session &s);
  // The counter before a read transaction begins, made even, and what it
  // finds is kept under once it has ended, given that (ChangeSource's;
  // nothing when the counter is unmapped).
  std::optional<uint64_t> stampBefore() const;
  std::optional<uint64_t> stampAfter(std::optional<uint64_t> before) const;
  // Keeps what a read transaction that began after `stamp` was taken found,
  // for the open order `order`.
  void adopt(std::optional<uint64_t> stamp, const RecordOrder &order, Gathered &&found);
  // Forgets everything (this session committed to the table).
  void forget();
  // How many records a next or previous reads ahead now (0: none), which
  // it takes when it reads them: windowSize(), then noteWindowRead() with
  // that size. A window is worth its statement only when its records are
  // used before the next commit forgets them: after a commit of another
  // session cut one short, no window is read, then a few records, doubling
  // (up to the most) each time a window was used up; so a reader beside a
  // busy writer reads few records it never uses. Always 0 when the cache
  // remembers nothing.
  size_t windowSize() const;
  void noteWindowRead(size_t size);
  // Storage for a run of records to read (inside a read transaction): the
  // oldest run kept, which is forgotten now, or one not in use; its rows
  // keep their storage. adopt() keeps it.
  RecordRun &runToFill() {
    RecordRun &run = runs_.toFill();
    run.filledAt = forgettings_;
    return run;
  }
  // Makes the next operation look at the change counter again, also inside
  // the call (a lock was granted, which must see every commit before it).
  void recheck() {
    checkedCall_ = 0;
    lookValid_ = false;
  }

  // Lookups; nothing (null) when not remembered. A record's pointer holds
  // until the cache changes (the next adopt, forget or freshness check).
  const Values *values(int64_t id) const;
  const Located *atRank(const RecordOrder &order, int64_t rank) const;
  std::optional<int64_t> rankOf(const RecordOrder &order, int64_t id) const;
  std::optional<int64_t> count() const { return count_; }
  // For a move from record `id` by `step` ranks in `order` (a next: 1, a
  // previous: -1), with one lookup of the order: the record's rank and the
  // record at that rank plus `step` (null when not remembered).
  struct Neighbour {
    std::optional<int64_t> rank;
    const Located *at = nullptr;
  };
  Neighbour neighbour(const RecordOrder &order, int64_t id, int64_t step) const;

  // The table's change count (its te_meta entry) when it was read under
  // the counter value the counter has as the call looked at it, or under
  // an earlier one that the change ring reaches back to (what each commit
  // since added to it is in the ring); nothing otherwise. A commit under
  // way is not counted yet (countedUpTo): reading the file instead would
  // end the connection's held snapshot.
  std::optional<int64_t> changeCount(const Session &s);
  // The counter as the call looked at it when it is even, for
  // noteChangeCount.
  std::optional<uint64_t> stableStamp(const Session &s) {
    if (!enabled_) return std::nullopt;
    std::optional<uint64_t> now = lookInCall(s);
    if (!now || (*now & 1) != 0) return std::nullopt;
    return now;
  }
  // Keeps the change count a read that began after `stamp` (stableStamp)
  // was taken found.
  void noteChangeCount(std::optional<uint64_t> stamp, int64_t changes);

 private:
  // The records of one order at known ranks, outside the runs.
  struct OrderRows {
    uint32_t order = 0;  // the order's identity
    std::unordered_map<int64_t, Located> byRank;
    std::unordered_map<int64_t, int64_t> rankOfId;
  };
  void clear();
  // The counter value up to which the change count counts the commits,
  // as the call looked at the counter: the counter when it is even; when
  // it is odd at the tag of a commit whose writer lives, the even value
  // below (the commit is under way); nothing otherwise (its writer was
  // killed inside it: it may have gone through).
  std::optional<uint64_t> countedUpTo(const Session &s);
  // The counter as this call looked at it: looked at once per call
  // (at every operation when the session marks no calls, and again after
  // the session's own commit or recheck()).
  std::optional<uint64_t> lookInCall(const Session &s);
  // Takes in the commits up to the counter value `now`: forgets the records
  // they changed, or everything. True when what is left holds at `now`.
  bool catchUp(uint64_t now);
  // True when the values of `id` in `run` were read before a commit
  // changed them.
  bool changedSince(int64_t id, const RecordRun &run) const;
  // The order's number in orders_: made when missing (orderOf), or nothing.
  size_t orderOf(const RecordOrder &order);
  std::optional<size_t> knownOrder(const RecordOrder &order) const;
  // atRank and rankOf in the order numbered `order`.
  const Located *atRankIn(size_t order, int64_t rank) const;
  std::optional<int64_t> rankIn(size_t order, int64_t id) const;

  const ChangeSource *counter_;
  const LiveFile *live_;
  bool enabled_;
  // The counter the entries hold for (even: every commit tagged below it
  // is taken in).
  std::optional<uint64_t> validated_;
  // Each time catchUp forgets records, one more; the records it forgot,
  // with that count (values in runs filled before then are stale).
  uint64_t forgettings_ = 0;
  std::unordered_map<int64_t, uint64_t> forgotten_;
  std::vector<int64_t> changed_;  // storage for catchUp
  uint64_t checkedCall_ = 0;      // the call whose check `trusted_` is
  std::optional<uint64_t> look_;  // what the look of call `lookedCall_` found
  uint64_t lookedCall_ = 0;
  bool lookValid_ = false;
  bool trusted_ = false;
  size_t window_ = kFirstWindow / 2;  // the last window's size
  bool cutShort_ = false;             // a commit forgot remembered records since then
  size_t entries_ = 0;
  std::unordered_map<int64_t, Values> values_;
  std::vector<OrderRows> orders_;  // one per order looked up; never removed
  RecordRuns runs_;                // their storage kept
  std::optional<int64_t> count_;
  // The change count and the counter value it was read under: valid while
  // the counter keeps that value, whatever else is forgotten.
  std::optional<std::pair<uint64_t, int64_t>> changeCount_;
};

// The table's change count (te_meta), read from the file only when the
// change counter is odd, or moved by a commit that the change ring does
// not describe, since it was last read. Throws SqlError.
int64_t changeCountOf(const Session &s, TableStore &store);

// The read cache of the handle's table.
ReadCache &readCacheOf(TableHandle &handle);

// Which snapshot a read may run in: the newest one only, or a held one
// that commits since made older in the values of a few records
// (held_snapshot.h). ValuesChecked is for reads that find records only by
// their place in an order or by fields an order goes by, and read record
// values only through readRecordInto, gatherLanding and the runs of
// readRun (which check each record): the body must then be safe to run
// again, since it runs again in the newest snapshot when it meets one of
// those records.
enum class Snapshot : uint8_t { Newest, ValuesChecked };

// Runs `body` (int16_t(Gathered &)) in a read transaction under the read
// lock rule and has the cache keep its findings when it succeeds, trusted
// for the rest of the call. Gives its result.
int16_t readFromFile(Session &s, TableHandle &handle,
                     const std::function<int16_t(Gathered &)> &body,
                     Snapshot snapshot = Snapshot::Newest);

// Runs a read of `handle`'s table: `fromCache` (std::optional<int16_t>())
// first when the cache is fresh (it gives nothing when what it needs is not
// remembered); else `body` through readFromFile in `snapshot`. Gives the
// operation's result.
template <class FromCache, class Body>
int16_t runRead(Session &s, TableHandle &handle, FromCache &&fromCache, Body &&body,
                Snapshot snapshot = Snapshot::Newest) {
  if (readCacheOf(handle).fresh(s))
    if (std::optional<int16_t> answer = fromCache()) return *answer;
  return readFromFile(s, handle, body, snapshot);
}

// runRead, when `remembered` (bool(), without effects) says whether the
// cache holds what `fromCache` needs, asked before the cache's freshness:
// where the look at the change counter costs a round trip and nothing is
// remembered, the read goes to the table at once, and finds the counter
// there.
template <class Remembered, class FromCache, class Body>
int16_t runReadIfRemembered(Session &s, TableHandle &handle, Remembered &&remembered,
                            FromCache &&fromCache, Body &&body,
                            Snapshot snapshot = Snapshot::Newest) {
  if (readCacheOf(handle).looksCostly() && !remembered())
    return readFromFile(s, handle, body, snapshot);
  return runRead(s, handle, fromCache, body, snapshot);
}

// True for record values small enough to remember (memo values can be
// large).
bool worthRemembering(const Values &values);

// The columns a record is remembered with when an operation lands on it
// (the table's fields; none on a table with memo fields, whose records are
// remembered only when read in full): what a lookup that lands on a record
// may read with it for gatherLanding. The list lives as long as the
// process.
const std::vector<std::string> &landingColumns(const Catalog &catalog);

// Inside a read transaction: notes the record `at`, at rank `rank` of the
// handle's open order, with its values and the record count, for the cache.
// `checkRank`: the rank was not read from the counted index; it is
// remembered only when the index agrees. `stored`, when given, holds the
// values of landingColumns() read with `at` (they are taken), so the record
// is not read again. Notes nothing when the counted index is damaged.
void gatherLanding(const TableHandle &handle, const Located &at, int64_t rank, Gathered &found,
                   bool checkRank = false, Values *stored = nullptr);
// Inside a read transaction after a next (`ahead`) or a previous landed on
// `at` (rank `rank`) and gatherLanding noted it: reads a window of the
// records after (before) it, with their values, in one statement per level
// of the position, for the cache (not on tables with memo fields).
void gatherWindow(const TableHandle &handle, const Located &at, int64_t rank, bool ahead,
                  Gathered &found);
// The window a next or a previous from a record reads in the statement
// that finds its landing (readRun): 0 when it reads none (tables with memo
// fields, or ReadCache::windowSize() is 0).
size_t runWindow(TableHandle &handle);
// Inside a read transaction: a next (`ahead`) or a previous from the
// position `from` that reads the `window` records past its landing in the
// same statement per level of the position (window from runWindow, above
// 0). Gives the landing (null at the end of the order), valid until the
// cache changes, with its rank from the counted index in `rank`; notes the
// landing, the window and the record count in `found` for the cache,
// unless the counted index is damaged there.
const Located *readRun(TableHandle &handle, const Tuple &from, bool ahead, size_t window,
                       int64_t &rank, Gathered &found);

}  // namespace te
