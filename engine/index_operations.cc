// index_operations.cc: adding (42) and dropping (43) indexes, defining
// composite indexes (79) and describing an index file (80). Changes need a
// table that no session has open and happen in one transaction together
// with the rebuild of SQLite's indexes and, for the primary key, the stamp.
#include <algorithm>
#include <cstring>
#include <functional>

#include "catalog.h"
#include "engine_error.h"
#include "examine_report.h"
#include "record_io.h"
#include "server_table_files.h"
#include "session.h"
#include "stamp_file.h"
#include "tabengine.h"
#include "table_claim.h"
#include "table_meta.h"
#include "table_store.h"
#include "temporary_file.h"
#include "text_input.h"

using namespace te;

namespace {

// Whether an index change moves the primary index stamp.
enum class StampStep : uint8_t { Keep, Move };

// What an index change does to the catalog: fills `next` (a copy of the
// current catalog) and gives 0, or a result code that changes nothing.
using IndexChange = std::function<int16_t(Connection &, const Catalog &current, Catalog &next)>;

// Runs `change` on table `name` once no live session has it open (83), then
// stores the new catalog and rebuilds SQLite's indexes in one write
// transaction. A change that moves the stamp marks it pending in that
// transaction and settles it once committed (a kill in between leaves it
// to the next open). All of it under the table's claim, so that no open
// comes between the check and the change.
// Inside the caller's write transaction on a table whose catalog is
// `info`: makes `change` into `next` and stores it with its indexes.
int16_t storeChangedIndexes(Connection &db, const TableInfo &info, const IndexChange &change,
                            Catalog &next) {
  next = info.catalog;
  if (int16_t code = change(db, info.catalog, next)) return code;
  storeIndexes(db, info.catalog, next);
  return kOk;
}

int16_t changeIndexes(Session &s, const char *name, StampStep stamp, const IndexChange &change) {
  // On the server the stamp is written in the change's own transaction.
  if (s.settings.onServer())
    return changeOfflineServerTable(s, serverTableName(name), [&](Connection &db) -> int16_t {
      TableInfo info = readTableInfo(db);
      Catalog next;
      if (int16_t code = storeChangedIndexes(db, info, change, next)) return code;
      if (stamp == StampStep::Move) writeStampRowOf(db, info.identity, next);
      return kOk;
    });
  TablePaths paths = tablePaths(name);
  if (!isRegularFile(paths.db)) return kTableNotFound;
  // The claim lasts until the stamp is settled too.
  std::optional<TableClaim> claim;
  if (int16_t code = TableClaim::take(s, paths, claim)) return code;
  if (!isRegularFile(paths.db)) return kTableNotFound;
  removeDeadTemporaries(paths);
  std::unique_ptr<Connection> db = openTableFile(paths, s.settings);
  LiveFile live = LiveFile::open(paths.lck, false);
  {
    Transaction tx(*db, TxKind::Write);
    TableInfo info = readTableInfo(*db);
    LockRegistry registry(*db, live, s.token);
    registry.purgeDead();
    if (registry.anySessionOpen()) return kTableIsOpen;
    Catalog next;
    if (int16_t code = storeChangedIndexes(*db, info, change, next)) return code;
    if (stamp == StampStep::Move) setStampPending(*db, true);
    tx.commit();
  }
  // The change has committed: a stamp that cannot be settled now is
  // settled by the next open.
  if (stamp == StampStep::Move) settleStampOf(paths, s.settings.busyTimeoutMs);
  return kOk;
}

int16_t addPrimaryKey(Connection &db, const Catalog &current, Catalog &next, int16_t count,
                      const int16_t *fields) {
  if (count < 1 || count > current.fieldCount()) return kInvalidArgument;
  for (int16_t i = 0; i < count; ++i)
    if (fields[i] != i + 1) return kInvalidArgument;
  for (int no = 1; no <= count; ++no)
    if (current.field(no).type.kind == FieldKind::Memo) return kCannotIndexBlob;
  if (duplicateKeys(db, count)) return kKeyViolation;
  next.keyCount = count;
  return kOk;
}

int16_t addSecondary(const Catalog &current, Catalog &next, int16_t count, const int16_t *fields) {
  if (count != 1) return kInvalidArgument;
  int16_t no = fields[0];
  if (current.validField(no)) {
    if (current.field(no).type.kind == FieldKind::Memo) return kCannotIndexBlob;
    next.secondaries[no] = IndexDef{no, "", {no}, true, true};
    return kOk;
  }
  auto composite = next.secondaries.find(no);
  if (no <= 0 || composite == next.secondaries.end()) return kIndexNotFound;
  composite->second.maintained = true;
  return kOk;
}

// The fields of a composite definition: each a field number (75), not a
// memo (57), none twice (33).
int16_t checkCompositeFields(const Catalog &catalog, const std::vector<int16_t> &fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!catalog.validField(fields[i])) return kInvalidFieldHandle;
    if (catalog.field(fields[i]).type.kind == FieldKind::Memo) return kCannotIndexBlob;
    if (std::find(fields.begin(), fields.begin() + static_cast<long>(i), fields[i]) !=
        fields.begin() + static_cast<long>(i))
      return kInvalidArgument;
  }
  return kOk;
}

int16_t nextCompositeNumber(const Catalog &catalog) {
  int highest = catalog.fieldCount();
  if (!catalog.secondaries.empty())
    highest = std::max(highest, int{catalog.secondaries.rbegin()->first});
  return static_cast<int16_t>(highest >= 32767 ? 0 : highest + 1);
}

// The table name and index number of an index file name "NAME.X<hex>";
// false when it is not of that form.
bool parseIndexFileName(const std::string &fileName, std::string &table, int16_t &indexNo) {
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 2 >= fileName.size()) return false;
  if (fileName[dot + 1] != 'X' && fileName[dot + 1] != 'x') return false;
  std::string hex = fileName.substr(dot + 2);
  if (hex.size() > 4) return false;
  unsigned value = 0;
  for (char c : hex) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  table = fileName.substr(0, dot);
  indexNo = static_cast<int16_t>(value);
  return true;
}

}  // namespace

extern "C" {

int16_t te_index_add(const char *name, int16_t count, const int16_t *fields, int16_t kind) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    tablePaths(name);
    if (!fields && count > 0) return kInvalidArgument;
    if (kind == TE_INDEX_PRIMARY)
      return changeIndexes(s, name, StampStep::Move,
                           [&](Connection &db, const Catalog &current, Catalog &next) {
                             return addPrimaryKey(db, current, next, count, fields);
                           });
    if (kind == TE_INDEX_SECONDARY)
      return changeIndexes(s, name, StampStep::Keep,
                           [&](Connection &, const Catalog &current, Catalog &next) {
                             return addSecondary(current, next, count, fields);
                           });
    return kInvalidArgument;
  });
}

int16_t te_index_drop(const char *name, int16_t indexNo) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    tablePaths(name);
    if (indexNo == 0)
      return changeIndexes(s, name, StampStep::Move,
                           [](Connection &, const Catalog &, Catalog &next) {
                             next.keyCount = 0;
                             next.secondaries.clear();
                             return kOk;
                           });
    return changeIndexes(s, name, StampStep::Keep,
                         [&](Connection &, const Catalog &current, Catalog &next) -> int16_t {
                           auto found = next.secondaries.find(indexNo);
                           if (found == next.secondaries.end() || !found->second.maintained)
                             return kIndexNotFound;
                           if (current.validField(indexNo))
                             next.secondaries.erase(found);
                           else
                             found->second.maintained = false;  // the definition stays
                           return kOk;
                         });
  });
}

int16_t te_index_map(const char *name, int16_t count, const int16_t *fields, const char *indexName,
                     int16_t mode, int16_t *indexNo) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    tablePaths(name);
    if (count < 1 || count > 255) return kOutOfRange;
    if (!fields) return kInvalidArgument;
    std::optional<std::string> label = boundedText(indexName, kMaxNameLength);
    if (!label || (mode != 0 && mode != 1) || !indexNo) return kInvalidArgument;
    std::vector<int16_t> list(fields, fields + count);
    int16_t number = 0;
    int16_t code =
        changeIndexes(s, name, StampStep::Keep,
                      [&](Connection &, const Catalog &current, Catalog &next) -> int16_t {
                        if (int16_t problem = checkCompositeFields(current, list)) return problem;
                        for (const auto &[no, index] : current.secondaries)
                          if (!current.validField(no) && index.fields == list &&
                              index.caseSensitive == (mode == 1)) {
                            number = no;
                            return kOk;
                          }
                        number = nextCompositeNumber(current);
                        if (!number) return kOutOfRange;
                        next.secondaries[number] = IndexDef{number, *label, list, mode == 1, false};
                        return kOk;
                      });
    if (code == kOk) *indexNo = number;
    return code;
  });
}

int16_t te_index_describe(const char *fileName, char *fieldName, int16_t *indexNo,
                          int16_t *fieldCount, int16_t *mode, int16_t *maintained) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    if (!fileName) return kInvalidArgument;
    std::optional<std::string> text = boundedText(fileName, PATH_MAX);
    std::string table;
    int16_t number = 0;
    if (!text || !parseIndexFileName(*text, table, number)) return kInvalidFileName;
    if (!fieldName || !indexNo || !fieldCount || !mode || !maintained) return kInvalidArgument;
    ExaminedTable examined;
    try {
      examined = examinedTable(s, table.c_str());
    } catch (const EngineError &error) {
      if (error.code == kTableNotFound) return kTableNotFound;
      return kInvalidFileName;
    }
    const TableInfo info = readExaminedCatalog(s, examined);
    auto found = info.catalog.secondaries.find(number);
    if (number <= 0 || found == info.catalog.secondaries.end()) return kIndexNotFound;
    const IndexDef &index = found->second;
    std::string label =
        info.catalog.validField(number) ? info.catalog.field(number).name : index.name;
    size_t length = std::min(label.size(), kMaxNameLength);
    std::memcpy(fieldName, label.data(), length);
    fieldName[length] = '\0';
    *indexNo = number;
    *fieldCount = static_cast<int16_t>(index.fields.size());
    *mode = index.caseSensitive ? 1 : 0;
    *maintained = index.maintained ? 1 : 0;
    return kOk;
  });
}

}  // extern "C"
