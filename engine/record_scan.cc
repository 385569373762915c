// record_scan.cc: streaming every record of a table in a handle's open
// order from one read transaction (te_records_scan), for tools that read a
// whole table (zamtab dump): one statement walks the order's index instead
// of one engine read per record.
#include <string>
#include <vector>

#include "engine_error.h"
#include "lock_wait.h"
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

// A field value as the scan's callback receives it; `value` keeps the
// bytes.
TeSqlValue scanValue(const SqlValue &value) {
  TeSqlValue out{TE_SQL_NULL, 0, 0, 0, nullptr};
  switch (value.type) {
    case SqlValue::Type::Null:
      break;
    case SqlValue::Type::Integer:
      out.type = TE_SQL_INTEGER;
      out.integer = value.integer;
      break;
    case SqlValue::Type::Real:
      out.type = TE_SQL_REAL;
      out.real = value.real;
      break;
    case SqlValue::Type::Text:
    case SqlValue::Type::Blob:
      out.type = value.type == SqlValue::Type::Text ? TE_SQL_TEXT : TE_SQL_BLOB;
      out.size = static_cast<int32_t>(value.bytes.size());
      out.bytes = value.bytes.c_str();
      break;
  }
  return out;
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
      out[at] = scanValue(values[at]);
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
