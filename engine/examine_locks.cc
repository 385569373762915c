// examine_locks.cc: te_examine_locks: the sessions in a table's registry
// and the table and record locks in its lock table, each with its holder's
// client name, since when, and whether the holder is alive (LiveFile; on
// the server, whether the holder's connection is).
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "engine_error.h"
#include "examine_report.h"
#include "live_file.h"
#include "server_locks.h"
#include "server_tables.h"
#include "table_store.h"

namespace te {
namespace {

struct LockReport : ExamineReport {
  TeLockReport view{};
  std::vector<TeSessionInfo> sessions;
  std::vector<TeTableLockInfo> tableLocks;
  std::vector<TeRecordLockInfo> recordLocks;
  std::vector<std::vector<TeFieldValue>> recordValues;
};

struct KnownSession {
  const char *client = "";
  bool alive = false;
  double since = 0;
};

// Where the locks of a table stand: which sessions are alive and the locks
// held now.
struct LockSource {
  std::function<bool(int64_t token)> alive;
  std::vector<HeldLock> held;
};

// Every lock of the lock table, of live and dead sessions; none when the
// table has no liveness file (nobody has it open). A lock table whose
// mutex stays held (its holder stopped) is read as it stands: each lock is
// published whole by one word.
std::vector<HeldLock> heldLocksOf(const LiveFile &live) {
  if (!live.isOpen() || !live.lockTable().mapped()) return {};
  LockTable &table = live.lockTable();
  LockTable::Held held(table, 0, table.waitDeadline());
  return held ? held.locks() : table.locksAsTheyStand();
}

// A table file's locks: its lock table, its sessions alive while they hold
// their share of the liveness file.
LockSource fileLocks(const LiveFile &live) {
  return {[&live](int64_t token) { return live.isOpen() && live.heldElsewhere(token); },
          heldLocksOf(live)};
}

// The tokens of the sessions whose connections to the server are alive.
std::set<int64_t> liveServerTokens(Connection &db) {
  Query live(db,
             "SELECT c.token FROM tabengine.te_lock_clients c "
             "JOIN pg_catalog.pg_stat_activity a ON a.pid = c.pid");
  std::set<int64_t> tokens;
  while (live.next()) tokens.insert(live.integer(0));
  return tokens;
}

// A server table's locks, as the server holds them: each held by a live
// connection, counted once, since its session's entry.
LockSource serverLocks(Connection &db, int32_t number) {
  LockSource source;
  std::set<int64_t> tokens = liveServerTokens(db);
  source.alive = [tokens](int64_t token) { return tokens.count(token) != 0; };
  for (const ServerHeldLock &lock : ServerLocks(db, number, "", {}).locksAsTheyStand()) {
    HeldLock held;
    held.recordLock = lock.recordLock;
    held.token = lock.token;
    held.type = lock.type;
    held.count = 1;
    held.record = lock.record;
    source.held.push_back(held);
  }
  return source;
}

class RegistryReader {
 public:
  RegistryReader(Connection &db, LockSource source, const Catalog &catalog, LockReport &report)
      : db_(db), source_(std::move(source)), catalog_(catalog), report_(report) {}

  void read() {
    readSessions();
    std::vector<HeldLock> held = source_.held;
    std::stable_sort(held.begin(), held.end(),
                     [](const HeldLock &a, const HeldLock &b) { return a.since < b.since; });
    readTableLocks(held);
    readRecordLocks(held);
  }

 private:
  // The holder of a lock of session `token` taken at `since` (0: not
  // known, the session's entry then).
  TeHolderInfo holderOf(int64_t token, double since) const {
    const auto found = known_.find(token);
    if (found == known_.end()) return {"", since, 0};
    if (since == 0) since = found->second.since;
    return {found->second.client, since, found->second.alive ? 1 : 0};
  }

  void readSessions() {
    Query sessions(db_, "SELECT token, client, exclusive, since FROM te_sessions ORDER BY since");
    while (sessions.next()) {
      const int64_t token = sessions.integer(0);
      KnownSession &known = known_[token];
      known = {report_.keep(sessions.text(1)), source_.alive(token), sessions.real(3)};
      report_.sessions.push_back(
          {{known.client, sessions.real(3), known.alive ? 1 : 0}, sessions.integer(2) != 0});
    }
  }

  void readTableLocks(const std::vector<HeldLock> &held) {
    for (const HeldLock &lock : held)
      if (!lock.recordLock && lock.count > 0)
        report_.tableLocks.push_back(
            {holderOf(lock.token, lock.since), static_cast<int16_t>(lock.type), lock.count});
  }

  // The fields that show a record: the key, else the first field; none
  // when that is a memo.
  std::vector<int> showingFields() const {
    std::vector<int> fields;
    for (int no = 1; no <= catalog_.keyCount; ++no) fields.push_back(no);
    if (fields.empty()) fields.push_back(1);
    if (catalog_.field(fields[0]).type.kind == FieldKind::Memo) return {};
    return fields;
  }

  TeFieldValue valueOf(const Query &row, int column, int field) {
    const FieldKind kind = catalog_.field(field).type.kind;
    TeFieldValue value{static_cast<int16_t>(field),
                       report_.keep(catalog_.field(field).name),
                       publicFieldKind(kind),
                       1,
                       0,
                       0,
                       0,
                       ""};
    if (row.isNull(column)) return value;
    value.blank = 0;
    switch (kind) {
      case FieldKind::Short:
        value.shortValue = static_cast<int16_t>(row.integer(column));
        break;
      case FieldKind::Number:
        value.number = row.real(column);
        break;
      case FieldKind::Date:
        value.date = static_cast<int32_t>(row.integer(column));
        break;
      default:
        value.text = report_.keep(row.text(column));
    }
    return value;
  }

  // The showing fields' values of record `recordId`; false when it is gone.
  bool readRecord(const std::vector<int> &fields, int64_t recordId,
                  std::vector<TeFieldValue> &values) {
    if (fields.empty()) return true;
    std::string columns;
    for (int field : fields) columns += (columns.empty() ? "" : ", ") + Catalog::column(field);
    Query row(db_, "SELECT " + columns + " FROM te_records WHERE id = ?");
    row.bindInteger(1, recordId);
    if (!row.next()) return false;
    for (size_t i = 0; i < fields.size(); ++i)
      values.push_back(valueOf(row, static_cast<int>(i), fields[i]));
    return true;
  }

  void readRecordLocks(const std::vector<HeldLock> &held) {
    const std::vector<int> fields = showingFields();
    for (const HeldLock &lock : held) {
      if (!lock.recordLock) continue;
      std::vector<TeFieldValue> values;
      const bool found = readRecord(fields, lock.record, values);
      report_.recordLocks.push_back({holderOf(lock.token, lock.since), found ? 1 : 0, 0, nullptr});
      report_.recordValues.push_back(std::move(values));
    }
    for (size_t i = 0; i < report_.recordLocks.size(); ++i)
      pointAt(report_.recordLocks[i].valueCount, report_.recordLocks[i].values,
              report_.recordValues[i]);
  }

  Connection &db_;
  LockSource source_;
  const Catalog &catalog_;
  LockReport &report_;
  std::map<int64_t, KnownSession> known_;
};

}  // namespace
}  // namespace te

extern "C" int16_t te_examine_locks(const char *name, TeLockReport **report) {
  using namespace te;
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    const ExaminedTable examined = examinedTable(s, name);
    if (!report) return kInvalidArgument;
    auto owner = std::make_unique<LockReport>();
    {
      std::unique_ptr<Connection> db = openExamined(s, examined);
      Transaction look(*db, TxKind::Read);
      const TableInfo table = readTableInfo(*db);
      if (examined.onServer()) {
        RegistryReader(*db, serverLocks(*db, examined.number), table.catalog, *owner).read();
      } else {
        const LiveFile live = LiveFile::open(examined.paths.lck, false);
        RegistryReader(*db, fileLocks(live), table.catalog, *owner).read();
      }
    }
    TeLockReport &view = owner->view;
    pointAt(view.sessionCount, view.sessions, owner->sessions);
    pointAt(view.tableLockCount, view.tableLocks, owner->tableLocks);
    pointAt(view.recordLockCount, view.recordLocks, owner->recordLocks);
    publishReport(std::move(owner), report);
    return kOk;
  });
}
