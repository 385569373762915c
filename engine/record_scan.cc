// record_scan.cc: streaming every record of a table in a handle's open
// order from one read transaction (te_records_scan), for tools that read a
// whole table (zamtab dump): one statement walks the order's index instead
// of one engine read per record.
#include <string>
#include <vector>

#include "engine_error.h"
#include "lock_wait.h"
#include "public_sql_value.h"
#include "record_io.h"
#include "scoped_pragmas.h"
#include "session.h"
#include "tabengine.h"

namespace te {

namespace {

// The statement that reads every record's fields in the handle's order.
std::string scanSql(const TableHandle &handle) {
  return "SELECT " + handle.catalog().columnList() + " FROM te_records" +
         handle.order.orderClause(handle.db());
}

// Hands each record to the callback until it asks to stop.
void scanRecords(TableHandle &handle, TeRecordCallback callback, void *context) {
  const Catalog &catalog = handle.catalog();
  ScopedPragmas cache(handle.db(), {kBulkCacheSize});
  Query query(handle.db(), scanSql(handle));
  Values values(static_cast<size_t>(catalog.fieldCount()));
  std::vector<TeSqlValue> out(values.size());
  for (int32_t number = 1; query.next(); ++number) {
    for (int no = 1; no <= catalog.fieldCount(); ++no) {
      auto at = static_cast<size_t>(no - 1);
      values[at] = normalizedValue(catalog.field(no).type.kind, query.value(no - 1));
      out[at] = publicSqlValue(values[at]);
    }
    if (callback(context, number, static_cast<int32_t>(out.size()), out.data()) != 0) return;
  }
}

}  // namespace

}  // namespace te

using namespace te;

extern "C" {

int16_t te_records_scan(uint16_t tableHandle, TeRecordCallback callback, void *context) {
  return guarded([&]() -> int16_t {
    Session &s = startedSession();
    TableHandle &handle = te::tableHandle(s, tableHandle);
    if (!callback) return kInvalidArgument;
    return runUnderLocks(s, handle, TxKind::Read, kReadRule, [&] {
      scanRecords(handle, callback, context);
      return kOk;
    });
  });
}

}  // extern "C"
