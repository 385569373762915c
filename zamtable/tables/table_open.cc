// table_open.cc: PDXOPEN: creates the table from its definition when asked
// to, opens it (rebuilding an out-of-date primary index once on its own),
// opens its record buffer and hangs a new DatabasePointer on the caller's
// DbTable.
//
// Once the engine has opened the table, a later failing step closes the
// record buffer and the table again before it reports, so no engine handle
// is ever left open without a DatabasePointer to reach it.
#include <cstdio>
#include <optional>

#include "argument_checks.h"
#include "database_pointer.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "export_lock.h"
#include "message_box.h"
#include "session_state.h"
#include "tabengine.h"
#include "trace_log.h"
#include "zamshare.h"
#include "zamtable.h"

namespace zt {
namespace {

constexpr const char *kInvalidOpenMode = "Invalid open mode";
constexpr const char *kTableAlreadyExists = "Table already Exists";
constexpr const char *kAllocationFailed = "Error allocating Database Pointer";

constexpr int16_t kPrimaryKeyKind = 1;  // PDXINDEXADD's kinds
constexpr int16_t kSecondaryKind = 2;

enum class OpenMode { Create, OpenExisting, Invalid };

OpenMode openModeOf(int8_t openMode) {
  if (openMode == 1) return OpenMode::Create;
  if (openMode >= 2 && openMode <= 4) return OpenMode::OpenExisting;
  return OpenMode::Invalid;
}

// Refuses a definition the engine or the record transfer could not use:
// none at all, or fields without their name and type arrays or entries.
const char *checkDefinition(const char *name, const DbDefinition *definition) {
  if (!definition) return refuseArgument(name);
  if (definition->fieldCount <= 0) return nullptr;
  if (!definition->fieldNames || !definition->fieldTypes) return refuseArgument(name);
  for (int16_t field = 0; field < definition->fieldCount; ++field) {
    if (!definition->fieldNames[field] || !definition->fieldTypes[field])
      return refuseArgument(name);
  }
  return nullptr;
}

// Creates the table unless one of that name exists.
const char *createTable(const char *name, const DbDefinition &definition) {
  int16_t exists = 0;
  if (const char *failure = reportResult(name, engine().tableExists(name, &exists))) return failure;
  if (exists) return kTableAlreadyExists;
  return reportResult(name, engine().tableCreate(name, definition.fieldCount, definition.fieldNames,
                                                 definition.fieldTypes));
}

// Adds the primary key, then every used secondary slot in order; the first
// failure text is returned unchanged.
const char *addIndexes(const char *name, const DbDefinition &definition) {
  const IndexSpec &primary = definition.primaryKey;
  if (primary.keyFields) {
    if (const char *failure =
            PDXINDEXADD(name, primary.keyFields, primary.keyFieldCount, kPrimaryKeyKind))
      return failure;
  }
  for (const IndexSpec &slot : definition.secondaryIndexes) {
    if (!slot.keyFields) continue;
    if (const char *failure = PDXINDEXADD(name, slot.keyFields, slot.keyFieldCount, kSecondaryKind))
      return failure;
  }
  return nullptr;
}

bool primaryIndexDamaged(int16_t result) {
  return result == TE_ERR_PRIMARY_INDEX_CORRUPTED || result == TE_ERR_PRIMARY_INDEX_OUT_OF_DATE;
}

// Tells the user about the rebuild and deletes the primary index file, so
// that adding the primary key again rebuilds it. Both texts are built in
// buffers that fit any name of up to 127 characters.
void discardPrimaryIndex(const char *name) {
  char notice[kMaxTableNameLength + sizeof ": Rebuilding out of date primary index"];
  std::snprintf(notice, sizeof notice, "%.127s: Rebuilding out of date primary index", name);
  showMessageBox(notice);
  char indexFile[kMaxTableNameLength + sizeof ".px"];
  std::snprintf(indexFile, sizeof indexFile, "%.127s.px", name);
  std::remove(indexFile);  // the outcome is not looked at
}

// Opens the table into `tableHandle`. An open that finds the primary index
// damaged or out of date rebuilds it once (notice, index file deleted,
// indexes added again) and tries once more.
const char *openRebuildingOnce(const char *name, const DbDefinition &definition, int16_t indexNo,
                               uint16_t &tableHandle) {
  bool rebuilt = false;
  for (;;) {
    const int16_t result =
        storeResult(engine().tableOpen(name, &tableHandle, indexNo, TE_SAVE_EVERY_CHANGE));
    if (result == 0) return nullptr;
    if (rebuilt || !primaryIndexDamaged(result)) return tableErrorText(name, result);
    discardPrimaryIndex(name);
    rebuilt = true;
    if (const char *failure = addIndexes(name, definition)) return failure;
  }
}

// Closes what this call opened when it cannot hand the table out: the
// record buffer (when one was opened), then the table. Their results are
// neither reported nor stored; the failure being reported stays the one.
void closeUnreachable(uint16_t tableHandle, std::optional<uint16_t> recordHandle) {
  if (recordHandle) engine().bufferClose(*recordHandle);
  engine().tableClose(tableHandle);
}

// Opens and empties the table's record buffer into `recordHandle`.
const char *openRecordBuffer(const char *name, uint16_t tableHandle, uint16_t &recordHandle) {
  if (const char *failure = reportResult(name, engine().bufferOpen(tableHandle, &recordHandle))) {
    closeUnreachable(tableHandle, std::nullopt);
    return failure;
  }
  if (const char *failure = reportResult(name, engine().bufferEmpty(recordHandle))) {
    closeUnreachable(tableHandle, recordHandle);
    return failure;
  }
  return nullptr;
}

// Allocates the DatabasePointer, hangs it on the table at once and fills it.
const char *attachDatabasePointer(DbTable &table, const DbDefinition &definition,
                                  uint16_t tableHandle, uint16_t recordHandle) {
  auto *state = static_cast<DatabasePointer *>(ZAMALLOC(sizeof(DatabasePointer)));
  table.databasePointer = state;
  if (!state) {
    closeUnreachable(tableHandle, recordHandle);
    return kAllocationFailed;  // ZAMALLOC has shown its own message
  }
  *state = DatabasePointer{.tableHandle = tableHandle,
                           .recordHandle = recordHandle,
                           .recordLock = 0,
                           .fieldNames = definition.fieldNames,
                           .fieldCount = definition.fieldCount,
                           .fieldTypes = definition.fieldTypes,
                           .recordDeleted = 0,
                           .tableLock = 0,
                           .memoRecord = nullptr};
  table.recordNumber = 0;
  return nullptr;
}

}  // namespace
}  // namespace zt

extern "C" {

const char *PDXOPEN(DbTable *table, DbDefinition *definition, int16_t indexNo) {
  using namespace zt;
  ExportLock lock;
  if (!table) return refuseArgument(nullptr);  // no name or mode to trace
  writeTrace("%s: Db Open '%.127s' Mode: %d\n", session().traceName, table->name, table->openMode);
  const OpenMode mode = openModeOf(table->openMode);
  if (mode == OpenMode::Invalid) return kInvalidOpenMode;
  const char *name = table->name;
  if (const char *refusal = checkTableName(name)) return refusal;
  if (const char *refusal = checkDefinition(name, definition)) return refusal;
  if (mode == OpenMode::Create) {
    if (const char *failure = createTable(name, *definition)) return failure;
    if (const char *failure = addIndexes(name, *definition)) return failure;
  }
  uint16_t tableHandle = 0;
  if (const char *failure = openRebuildingOnce(name, *definition, indexNo, tableHandle))
    return failure;
  uint16_t recordHandle = 0;
  if (const char *failure = openRecordBuffer(name, tableHandle, recordHandle)) return failure;
  return attachDatabasePointer(*table, *definition, tableHandle, recordHandle);
}

}  // extern "C"
