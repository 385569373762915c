// read_cache.cc: answering reads from a connection's memory while nobody
// has committed to the table, and te_call_begin, which marks the calls.
#include "read_cache.h"

#include <algorithm>
#include <map>

#include "engine_error.h"
#include "live_file.h"
#include "lock_wait.h"
#include "session.h"
#include "tabengine.h"
#include "table_meta.h"

namespace te {

namespace {

// Past this many remembered entries (outside the runs) the cache starts
// again.
constexpr size_t kMostEntries = 8192;
// The first window after one that a commit cut short (none is read right
// after it).
constexpr size_t kWindowAfterCut = 4;
// The most bytes of values a remembered record may hold.
constexpr size_t kMostRememberedBytes = 65536;

// The calls the session marked: the latest one's number, and the session
// (by token) that marked it; 0 when none was marked.
uint64_t latestCall = 0;
int64_t markingSession = 0;

// True when memo values (which may be large) are among the fields: such
// records are remembered when read in full, never read ahead.
bool hasMemoFields(const Catalog &catalog) {
  for (int no = 1; no <= catalog.fieldCount(); ++no)
    if (catalog.field(no).type.kind == FieldKind::Memo) return true;
  return false;
}

// The columns of the table's fields, in order: made once per field count
// (they are f1 to fn), and kept for the process (engine operations take
// turns, so one at a time makes them).
const std::vector<std::string> &fieldColumns(const Catalog &catalog) {
  static std::map<int, std::vector<std::string>> made;
  std::vector<std::string> &fields = made[catalog.fieldCount()];
  if (fields.empty())
    for (int no = 1; no <= catalog.fieldCount(); ++no) fields.push_back(Catalog::column(no));
  return fields;
}

// Makes the values of the table's fields as stored (by field, from index 0)
// the values the fields hold.
void normalizeFields(const Catalog &catalog, Values &values) {
  for (int no = 1; no <= catalog.fieldCount(); ++no)
    normalize(catalog.field(no).type.kind, values[static_cast<size_t>(no - 1)]);
}

}  // namespace

bool ReadCache::fresh(const Session &s) {
  if (!enabled_) return false;
  bool callsMarked = markingSession != 0 && markingSession == s.token;
  if (callsMarked && checkedCall_ == latestCall) return trusted_;
  checkedCall_ = callsMarked ? latestCall : 0;
  std::optional<uint64_t> now = lookInCall(s);
  trusted_ = now && catchUp(*now);
  if (!trusted_) clear();
  return trusted_;
}

std::optional<uint64_t> ReadCache::lookInCall(const Session &s) {
  bool callsMarked = markingSession != 0 && markingSession == s.token;
  if (callsMarked && lookValid_ && lookedCall_ == latestCall) return look_;
  look_ = counter_->current();
  lookValid_ = callsMarked;
  lookedCall_ = latestCall;
  return look_;
}

void ReadCache::trustForCall(const Session &s) {
  if (!enabled_ || !trusted_) return;
  if (markingSession != 0 && markingSession == s.token) checkedCall_ = latestCall;
}

bool ReadCache::catchUp(uint64_t now) {
  if (!validated_) return false;
  if (now == *validated_) return true;
  changed_.clear();
  if (now < *validated_ || !counter_->changedBetween(*validated_, now, changed_) ||
      forgotten_.size() + changed_.size() > kMostEntries) {
    cutShort_ = true;
    clear();
    return false;
  }
  validated_ = now & ~uint64_t{1};
  if (changed_.empty()) return true;
  ++forgettings_;
  for (int64_t id : changed_) {
    values_.erase(id);
    forgotten_[id] = forgettings_;
  }
  return true;
}

bool ReadCache::changedSince(int64_t id, const RecordRun &run) const {
  if (forgotten_.empty()) return false;
  auto found = forgotten_.find(id);
  return found != forgotten_.end() && found->second > run.filledAt;
}

size_t ReadCache::windowSize() const {
  if (!enabled_ || cutShort_) return 0;
  return window_ == 0 ? kWindowAfterCut : std::min(kMostWindow, window_ * 2);
}

void ReadCache::noteWindowRead(size_t size) {
  window_ = size;
  cutShort_ = false;
}

std::optional<uint64_t> ReadCache::stampBefore() const {
  if (!enabled_) return std::nullopt;
  return counter_->stampBefore();
}

std::optional<uint64_t> ReadCache::stampAfter(std::optional<uint64_t> before) const {
  if (!enabled_) return std::nullopt;
  return counter_->stampAfter(before);
}

void ReadCache::adopt(std::optional<uint64_t> stamp, const RecordOrder &order, Gathered &&found) {
  if (!enabled_) return;
  // The commits between the last look and the read's stamp: what they
  // changed is forgotten before the read's findings go in.
  if (!stamp || entries_ > kMostEntries || !catchUp(*stamp)) clear();
  if (!stamp) return;
  validated_ = stamp;
  // Read after the call began: it holds every commit that finished before.
  trusted_ = true;
  size_t at = orderOf(order);
  OrderRows &rows = orders_[at];
  for (Gathered::Row &row : found.rows) {
    rows.rankOfId[row.at.id] = row.rank;
    rows.byRank[row.rank] = std::move(row.at);
  }
  entries_ += found.rows.size() + found.values.size();
  for (auto &[id, values] : found.values) values_[id] = std::move(values);
  if (found.count) count_ = found.count;
  if (found.run) runs_.keep(*found.run, at);
}

void ReadCache::forget() {
  clear();
  trusted_ = false;
  lookValid_ = false;
}

void ReadCache::clear() {
  validated_.reset();
  values_.clear();
  for (OrderRows &rows : orders_) {
    rows.byRank.clear();
    rows.rankOfId.clear();
  }
  runs_.forgetAll();
  count_.reset();
  entries_ = 0;
  forgotten_.clear();
}

size_t ReadCache::orderOf(const RecordOrder &order) {
  if (std::optional<size_t> known = knownOrder(order)) return *known;
  orders_.push_back(OrderRows{order.identity(), {}, {}});
  return orders_.size() - 1;
}

std::optional<size_t> ReadCache::knownOrder(const RecordOrder &order) const {
  for (size_t at = 0; at < orders_.size(); ++at)
    if (orders_[at].order == order.identity()) return at;
  return std::nullopt;
}

std::optional<uint64_t> ReadCache::countedUpTo(const Session &s) {
  std::optional<uint64_t> now = lookInCall(s);
  if (!now || (*now & 1) == 0) return now;
  // The writer's own byte says whether it lives: a commit whose writer
  // lives has not finished (the writer moves the counter on before its
  // call returns), so a call now need not see it.
  std::optional<int64_t> writer = counter_->writerOf(*now);
  if (!writer || !live_ || !live_->heldElsewhere(*writer)) return std::nullopt;
  return *now - 1;
}

std::optional<int64_t> ReadCache::changeCount(const Session &s) {
  if (!enabled_ || !changeCount_) return std::nullopt;
  std::optional<uint64_t> now = countedUpTo(s);
  if (!now) return std::nullopt;
  auto &[at, count] = *changeCount_;
  if (*now == at) return count;
  changed_.clear();
  int64_t counted = 0;
  if (*now < at || !counter_->changedBetween(at, *now, changed_, &counted)) {
    changeCount_.reset();
    return std::nullopt;
  }
  at = *now;
  count += counted;
  return count;
}

void ReadCache::noteChangeCount(std::optional<uint64_t> stamp, int64_t changes) {
  if (!enabled_ || !stamp) return;
  changeCount_.emplace(*stamp, changes);
}

// The runs of the record found last first (a reader moving on stays in
// them), then the rest, then the records remembered outside the runs.
const Values *ReadCache::values(int64_t id) const {
  RecordRuns::Found latest = runs_.find(id, RecordRuns::Runs::Latest);
  if (latest.row && !changedSince(id, *latest.run)) return &latest.row->extra;
  auto found = values_.find(id);
  if (found != values_.end()) return &found->second;
  RecordRuns::Found any = runs_.find(id, RecordRuns::Runs::All);
  return any.row && !changedSince(id, *any.run) ? &any.row->extra : nullptr;
}

const Located *ReadCache::atRank(const RecordOrder &order, int64_t rank) const {
  std::optional<size_t> at = knownOrder(order);
  return at ? atRankIn(*at, rank) : nullptr;
}

std::optional<int64_t> ReadCache::rankOf(const RecordOrder &order, int64_t id) const {
  std::optional<size_t> at = knownOrder(order);
  return at ? rankIn(*at, id) : std::nullopt;
}

ReadCache::Neighbour ReadCache::neighbour(const RecordOrder &order, int64_t id,
                                          int64_t step) const {
  Neighbour found;
  std::optional<size_t> at = knownOrder(order);
  if (!at) return found;
  found.rank = rankIn(*at, id);
  if (found.rank) found.at = atRankIn(*at, *found.rank + step);
  return found;
}

const Located *ReadCache::atRankIn(size_t order, int64_t rank) const {
  if (const Located *run = runs_.atRank(order, rank)) return run;
  const OrderRows &rows = orders_[order];
  auto found = rows.byRank.find(rank);
  return found == rows.byRank.end() ? nullptr : &found->second;
}

std::optional<int64_t> ReadCache::rankIn(size_t order, int64_t id) const {
  auto inRun = [&](RecordRuns::Runs where) -> std::optional<int64_t> {
    RecordRuns::Found found = runs_.find(id, where);
    if (!found.row || found.order != order) return std::nullopt;
    return found.rank;
  };
  if (std::optional<int64_t> rank = inRun(RecordRuns::Runs::Latest)) return rank;
  const OrderRows &rows = orders_[order];
  auto found = rows.rankOfId.find(id);
  if (found != rows.rankOfId.end()) return found->second;
  return inRun(RecordRuns::Runs::All);
}

int64_t changeCountOf(const Session &s, TableStore &store) {
  ReadCache &cache = store.readCache();
  if (std::optional<int64_t> known = cache.changeCount(s)) return *known;
  std::optional<uint64_t> stamp = cache.stableStamp(s);
  int64_t changes = readChangeCount(store.db());
  cache.noteChangeCount(stamp, changes);
  return changes;
}

ReadCache &readCacheOf(TableHandle &handle) {
  return handle.store->readCache();
}

int16_t readFromFile(Session &s, TableHandle &handle,
                     const std::function<int16_t(Gathered &)> &body, Snapshot snapshot) {
  ReadCache &cache = handle.store->readCache();
  std::optional<uint64_t> stamp = cache.stampBefore();
  Gathered found;
  auto read = [&] {
    return runUnderLocks(s, handle, TxKind::Read, kReadRule, [&]() -> int16_t {
      found = Gathered{};
      return body(found);
    });
  };
  int16_t code = 0;
  try {
    OlderSnapshotAllowed older(handle.db(), snapshot == Snapshot::ValuesChecked);
    code = read();
  } catch (const OlderSnapshotHit &) {
    // The held snapshot predates a change of a record the read needs: the
    // read runs again in the newest snapshot.
    handle.store->endHeldSnapshot();
    code = read();
  }
  if (code == kOk) {
    cache.adopt(cache.stampAfter(stamp), handle.order, std::move(found));
    cache.trustForCall(s);
  }
  return code;
}

bool worthRemembering(const Values &values) {
  size_t bytes = 0;
  for (const SqlValue &value : values) bytes += value.bytes.size();
  return bytes <= kMostRememberedBytes;
}

const std::vector<std::string> &landingColumns(const Catalog &catalog) {
  static const std::vector<std::string> none;
  return hasMemoFields(catalog) ? none : fieldColumns(catalog);
}

void gatherLanding(const TableHandle &handle, const Located &at, int64_t rank, Gathered &found,
                   bool checkRank, Values *stored) {
  Connection &db = handle.db();
  const Catalog &catalog = handle.catalog();
  // Values read in a held snapshot older than a change of the record are
  // read again in the newest one (readRecord).
  if (db.recordChangedSince(at.id)) stored = nullptr;
  try {
    // A rank known without the counted index is remembered only when the
    // index agrees, so a damaged block is still found by what needs it.
    if (checkRank && handle.order.rankOf(db, at) != rank) return;
    found.count = countRecords(db);
    found.rows.push_back({rank, at});
    if (hasMemoFields(catalog)) return;
    if (stored && stored->size() == static_cast<size_t>(catalog.fieldCount())) {
      normalizeFields(catalog, *stored);
      found.values.emplace_back(at.id, std::move(*stored));
    } else if (std::optional<Values> values = readRecord(db, catalog, at.id)) {
      found.values.emplace_back(at.id, std::move(*values));
    }
  } catch (const EngineError &) {
    found = Gathered{};  // a damaged order block: the operation did not need it
  }
}

namespace {

// Reads up to `limit` records past `from` (after it when `ahead`, else
// before it, nearest first) with their values into a run the cache lends.
// In a held snapshot older than a change of one of them, the run ends
// before that record (the first one: OlderSnapshotHit).
RecordRun &readPast(const TableHandle &handle, const Tuple &from, bool ahead, size_t limit) {
  const Catalog &catalog = handle.catalog();
  Connection &db = handle.db();
  RecordRun &run = handle.store->readCache().runToFill();
  run.step = ahead ? 1 : -1;
  const std::vector<std::string> &fields = fieldColumns(catalog);
  run.used = ahead ? handle.order.following(db, from, limit, fields, run.rows)
                   : handle.order.preceding(db, from, limit, fields, run.rows);
  for (size_t i = 0; i < run.used; ++i) {
    if (db.recordChangedSince(run.rows[i].at.id)) {
      if (i == 0) throw OlderSnapshotHit{};
      run.used = i;
      break;
    }
    normalizeFields(catalog, run.rows[i].extra);
  }
  return run;
}

}  // namespace

void gatherWindow(const TableHandle &handle, const Located &at, int64_t rank, bool ahead,
                  Gathered &found) {
  // Only after a landing that was noted, whose rank the window's follow.
  if (found.rows.empty() || hasMemoFields(handle.catalog())) return;
  ReadCache &cache = handle.store->readCache();
  size_t size = cache.windowSize();
  cache.noteWindowRead(size);
  if (size == 0) return;
  RecordRun &run = readPast(handle, at.position, ahead, size);
  run.firstRank = rank + run.step;
  found.run = &run;
}

size_t runWindow(TableHandle &handle) {
  if (hasMemoFields(handle.catalog())) return 0;
  return handle.store->readCache().windowSize();
}

const Located *readRun(TableHandle &handle, const Tuple &from, bool ahead, size_t window,
                       int64_t &rank, Gathered &found) {
  RecordRun &run = readPast(handle, from, ahead, window + 1);
  if (run.used == 0) return nullptr;
  const Located &landing = run.rows.front().at;
  Connection &db = handle.db();
  rank = handle.order.rankOf(db, landing);
  // A number past the largest record number is not remembered.
  if (rank >= INT32_MAX) return &landing;
  try {
    found.count = countRecords(db);
  } catch (const EngineError &) {
    return &landing;  // a damaged order block: the move did not need it
  }
  handle.store->readCache().noteWindowRead(window);
  run.firstRank = rank;
  found.run = &run;
  return &landing;
}

}  // namespace te

using namespace te;

extern "C" {

int16_t te_call_begin(void) {
  Session &s = session();
  if (!s.started) return kNotInitialized;
  markingSession = s.token;
  ++latestCall;
  return kOk;
}

}  // extern "C"
