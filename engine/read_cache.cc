// read_cache.cc: answering reads from a connection's memory while nobody
// has committed to the table, and te_call_begin, which marks the calls.
#include "read_cache.h"

#include <algorithm>

#include "engine_error.h"
#include "lock_wait.h"
#include "session.h"
#include "tabengine.h"
#include "table_meta.h"

namespace te {

namespace {

// Past this many remembered entries the cache starts again.
constexpr size_t kMostEntries = 8192;
// Records read ahead of a next, in one statement: at most, and the first
// window after one that a commit cut short (none is read right after it).
constexpr size_t kWindow = 64;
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

}  // namespace

bool ReadCache::fresh(const Session &s) {
  if (!enabled_) return false;
  bool callsMarked = markingSession != 0 && markingSession == s.token;
  if (callsMarked && checkedCall_ == latestCall) return trusted_;
  checkedCall_ = callsMarked ? latestCall : 0;
  trusted_ = validated_ && counter_->stable() == validated_;
  if (!trusted_) {
    if (validated_) cutShort_ = true;
    clear();
  }
  return trusted_;
}

size_t ReadCache::nextWindow() {
  if (cutShort_)
    window_ = 0;
  else
    window_ = window_ == 0 ? kWindowAfterCut : std::min(kWindow, window_ * 2);
  cutShort_ = false;
  return window_;
}

std::optional<uint64_t> ReadCache::stampBefore() const {
  if (!enabled_) return std::nullopt;
  return counter_->stable();
}

void ReadCache::adopt(std::optional<uint64_t> stamp, const std::string &order, Gathered &&found) {
  if (!enabled_) return;
  if (!stamp || stamp != validated_ || entries_ > kMostEntries) clear();
  if (!stamp) return;
  validated_ = stamp;
  // Read after the call began: it holds every commit that finished before.
  trusted_ = true;
  OrderRows &rows = orders_[order];
  for (Gathered::Row &row : found.rows) {
    rows.rankOfId[row.at.id] = row.rank;
    rows.byRank[row.rank] = std::move(row.at);
  }
  entries_ += found.rows.size() + found.values.size();
  for (auto &[id, values] : found.values) values_[id] = std::move(values);
  if (found.count) count_ = found.count;
}

void ReadCache::forget() {
  clear();
  trusted_ = false;
}

void ReadCache::clear() {
  validated_.reset();
  values_.clear();
  orders_.clear();
  count_.reset();
  entries_ = 0;
}

std::optional<int64_t> ReadCache::changeCount() const {
  if (!enabled_ || !changeCount_ || counter_->stable() != changeCount_->first) return std::nullopt;
  return changeCount_->second;
}

void ReadCache::noteChangeCount(std::optional<uint64_t> stamp, int64_t changes) {
  if (!enabled_ || !stamp) return;
  changeCount_.emplace(*stamp, changes);
}

const Values *ReadCache::values(int64_t id) const {
  auto found = values_.find(id);
  return found == values_.end() ? nullptr : &found->second;
}

std::optional<Located> ReadCache::atRank(const std::string &order, int64_t rank) const {
  auto rows = orders_.find(order);
  if (rows == orders_.end()) return std::nullopt;
  auto found = rows->second.byRank.find(rank);
  if (found == rows->second.byRank.end()) return std::nullopt;
  return found->second;
}

std::optional<int64_t> ReadCache::rankOf(const std::string &order, int64_t id) const {
  auto rows = orders_.find(order);
  if (rows == orders_.end()) return std::nullopt;
  auto found = rows->second.rankOfId.find(id);
  if (found == rows->second.rankOfId.end()) return std::nullopt;
  return found->second;
}

int64_t changeCountOf(TableStore &store) {
  ReadCache &cache = store.readCache();
  if (std::optional<int64_t> known = cache.changeCount()) return *known;
  std::optional<uint64_t> stamp = cache.stampBefore();
  int64_t changes = readChangeCount(store.db());
  cache.noteChangeCount(stamp, changes);
  return changes;
}

std::string orderKey(const RecordOrder &order) {
  std::string key;
  for (const OrderColumn &column : order.columns()) key += column.expression() + ",";
  return key;
}

int16_t runRead(Session &s, TableHandle &handle,
                const std::function<std::optional<int16_t>()> &fromCache,
                const std::function<int16_t(Gathered &)> &body) {
  ReadCache &cache = handle.store->readCache();
  if (cache.fresh(s))
    if (std::optional<int16_t> answer = fromCache()) return *answer;
  std::optional<uint64_t> stamp = cache.stampBefore();
  Gathered found;
  int16_t code = runUnderLocks(s, handle, TxKind::Read, kReadRule, [&]() -> int16_t {
    found = Gathered{};
    return body(found);
  });
  if (code == kOk) cache.adopt(stamp, orderKey(handle.order), std::move(found));
  return code;
}

bool worthRemembering(const Values &values) {
  size_t bytes = 0;
  for (const SqlValue &value : values) bytes += value.bytes.size();
  return bytes <= kMostRememberedBytes;
}

void gatherLanding(const TableHandle &handle, const Located &at, int64_t rank, Gathered &found,
                   bool checkRank) {
  Connection &db = handle.db();
  const Catalog &catalog = handle.catalog();
  try {
    // A rank known without the counted index is remembered only when the
    // index agrees, so a damaged block is still found by what needs it.
    if (checkRank && handle.order.rankOf(db, at) != rank) return;
    found.count = countRecords(db);
    found.rows.push_back({rank, at});
    if (hasMemoFields(catalog)) return;
    if (std::optional<Values> values = readRecord(db, catalog, at.id))
      found.values.emplace_back(at.id, std::move(*values));
  } catch (const EngineError &) {
    found = Gathered{};  // a damaged order block: the operation did not need it
  }
}

void gatherWindow(const TableHandle &handle, const Located &at, int64_t rank, bool ahead,
                  Gathered &found) {
  const Catalog &catalog = handle.catalog();
  // Only after a landing that was noted, whose rank the window's follow.
  if (found.rows.empty() || hasMemoFields(catalog)) return;
  Connection &db = handle.db();
  size_t size = handle.store->readCache().nextWindow();
  if (size == 0) return;
  std::vector<OrderedRow> window =
      ahead ? handle.order.following(db, at.position, size, catalog.columnList())
            : handle.order.preceding(db, at.position, size, catalog.columnList());
  for (OrderedRow &row : window) {
    Values values;
    for (int no = 1; no <= catalog.fieldCount(); ++no)
      values.push_back(normalizedValue(catalog.field(no).type.kind,
                                       std::move(row.extra[static_cast<size_t>(no - 1)])));
    found.values.emplace_back(row.at.id, std::move(values));
    rank += ahead ? 1 : -1;
    found.rows.push_back({rank, std::move(row.at)});
  }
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
