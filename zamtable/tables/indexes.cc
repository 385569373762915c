// indexes.cc: PDXINDEXADD, PDXINDEXMAP, PDXINDEXDROP and PDXINDEXQUERY: the
// indexes of a table, addressed by its name.
//
// A composite secondary index is named after its first key field ("%d").
// The secondary index file of index number N is the table name, ".X" and
// N in lowercase hexadecimal of at least two digits (16 bits, so -1 is
// ffff).
#include <cstdio>

#include "argument_checks.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "export_lock.h"
#include "session_state.h"
#include "tabengine.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

// Index kinds of PDXINDEXADD.
constexpr int16_t kPrimaryKey = 1;
constexpr int16_t kSecondary = 2;
constexpr int16_t kComposite = 3;

constexpr size_t kFieldNameArea = 26;

bool knownKind(int16_t kind) {
  return kind == kPrimaryKey || kind == kSecondary || kind == kComposite;
}

// Kind 3 always, kind 2 when it lists more than one field.
bool needsCompositeDefinition(int16_t kind, int16_t keyFieldCount) {
  return kind == kComposite || (kind == kSecondary && keyFieldCount > 1);
}

// The key field entries the engine reads for a primary key or a one-field
// secondary index.
int16_t entriesRead(int16_t kind, int16_t keyFieldCount) {
  if (kind == kPrimaryKey) return keyFieldCount > 0 ? keyFieldCount : 0;
  return 1;
}

// Defines the composite index and adds it as a secondary index whose
// single entry is the number the engine gave it.
const char *addCompositeIndex(const char *name, const int16_t *keyFields, int16_t keyFieldCount) {
  int16_t indexNumber = 0;
  if (const char *failure =
          PDXINDEXMAP(name, keyFields, keyFieldCount, TE_CASE_SENSITIVE, &indexNumber))
    return failure;
  return reportResult(name, engine().indexAdd(name, 1, &indexNumber, TE_INDEX_SECONDARY));
}

}  // namespace
}  // namespace zt

extern "C" {

const char *PDXINDEXADD(const char *tableName, const int16_t *keyFields, int16_t keyFieldCount,
                        int16_t kind) {
  using namespace zt;
  ExportLock lock;
  if (const char *refusal = checkTableName(tableName)) return refusal;
  if (!knownKind(kind)) return refuseArgument(tableName);
  if (needsCompositeDefinition(kind, keyFieldCount))
    return addCompositeIndex(tableName, keyFields, keyFieldCount);
  if (!keyFields && entriesRead(kind, keyFieldCount) > 0) return refuseArgument(tableName);
  if (kind == kPrimaryKey)
    return reportResult(tableName,
                        engine().indexAdd(tableName, keyFieldCount, keyFields, TE_INDEX_PRIMARY));
  return reportResult(tableName, engine().indexAdd(tableName, 1, keyFields, TE_INDEX_SECONDARY));
}

const char *PDXINDEXMAP(const char *tableName, const int16_t *keyFields, int16_t keyFieldCount,
                        int16_t mode, int16_t *indexNo) {
  using namespace zt;
  ExportLock lock;
  writeTrace("%s: Db Index Map '%.127s'\n", session().traceName, printableName(tableName));
  if (const char *refusal = checkTableName(tableName)) return refusal;
  if (!keyFields || !indexNo) return refuseArgument(tableName);
  char indexName[8];  // "-32768" and the NUL
  std::snprintf(indexName, sizeof indexName, "%d", keyFields[0]);
  return reportResult(
      tableName, engine().indexMap(tableName, keyFieldCount, keyFields, indexName, mode, indexNo));
}

const char *PDXINDEXDROP(const char *tableName) {
  using namespace zt;
  ExportLock lock;
  if (const char *refusal = checkTableName(tableName)) return refusal;
  return reportResult(tableName, engine().indexDrop(tableName, TE_OPEN_PRIMARY_ORDER));
}

const char *PDXINDEXQUERY(const char *tableName, const int16_t *indexNo) {
  using namespace zt;
  ExportLock lock;
  if (!indexNo) return refuseArgument(tableName);  // no number to trace or query
  writeTrace("%s: Db Index Query '%.127s' %d\n", session().traceName, printableName(tableName),
             *indexNo);
  if (const char *refusal = checkTableName(tableName)) return refusal;
  char fileName[kMaxTableNameLength + sizeof ".Xffff"];
  std::snprintf(fileName, sizeof fileName, "%s.X%02x", tableName,
                static_cast<unsigned>(static_cast<uint16_t>(*indexNo)));
  char fieldName[kFieldNameArea];
  int16_t number = 0, fieldCount = 0, caseMode = 0, maintained = 0;
  return reportResult(tableName, engine().indexDescribe(fileName, fieldName, &number, &fieldCount,
                                                        &caseMode, &maintained));
}

}  // extern "C"
