// table_files.cc: PDXEXIST, PDXCOPY, PDXCOMPRESS, PDXTABDELETE and
// PDXTABRENAME: whole tables by name, without opening them.
//
// A missing table is a result of PDXEXIST, not a failure: its text lives
// in notFoundBuffer, which no table-level failure text overwrites.
#include <cstdio>

#include "argument_checks.h"
#include "engine_binding.h"
#include "engine_result.h"
#include "export_lock.h"
#include "session_state.h"
#include "trace_log.h"
#include "zamtable.h"

namespace zt {
namespace {

// Sized so that the text for any name of up to 127 characters fits whole.
char notFoundBuffer[kMaxTableNameLength + sizeof "PDX: '': Table was not found"];

const char *notFoundText(const char *name) {
  std::snprintf(notFoundBuffer, sizeof notFoundBuffer, "PDX: '%.127s': Table was not found", name);
  return notFoundBuffer;
}

const char *traceName() {
  return session().traceName;
}

}  // namespace
}  // namespace zt

extern "C" {

const char *PDXEXIST(const char *tableName) {
  using namespace zt;
  ExportLock lock;
  writeTrace("%s: Db Exist %.127s\n", traceName(), printableName(tableName));
  if (const char *refusal = checkTableName(tableName)) return refusal;
  int16_t exists = 0;
  if (const char *failure = reportResult(tableName, engine().tableExists(tableName, &exists)))
    return failure;
  return exists ? nullptr : notFoundText(tableName);
}

const char *PDXCOPY(const char *source, const char *destination) {
  using namespace zt;
  ExportLock lock;
  writeTrace("%s: Db Copy %.127s to %.127s\n", traceName(), printableName(source),
             printableName(destination));
  if (const char *refusal = checkTableName(source)) return refusal;
  if (const char *refusal = checkTableName(destination, source)) return refusal;
  return reportResult(source, engine().tableCopy(source, destination));
}

const char *PDXCOMPRESS(const char *tableName) {
  using namespace zt;
  ExportLock lock;
  writeTrace("%s: Db Compress '%.127s'\n", traceName(), printableName(tableName));
  return nullptr;
}

const char *PDXTABDELETE(const char *tableName) {
  using namespace zt;
  ExportLock lock;
  writeTrace("%s: Db Delete '%.127s'\n", traceName(), printableName(tableName));
  if (const char *refusal = checkTableName(tableName)) return refusal;
  return reportResult(tableName, engine().tableDelete(tableName));
}

const char *PDXTABRENAME(const char *oldName, const char *newName) {
  using namespace zt;
  ExportLock lock;
  writeTrace("%s: Db Rename '%.127s' to '%.127s'\n", traceName(), printableName(oldName),
             printableName(newName));
  if (const char *refusal = checkTableName(oldName)) return refusal;
  if (const char *refusal = checkTableName(newName, oldName)) return refusal;
  return reportResult(oldName, engine().tableRename(oldName, newName));
}

}  // extern "C"
