// record_stream.cc: records from the engine's scan.
#include "record_stream.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "tabengine.h"

namespace zamtab {
namespace {

// The text of a text or blob value, up to its first NUL byte (as the
// engine's reads of alpha and memo values end there).
std::string textUpToNul(const TeSqlValue &value) {
  const auto size = static_cast<size_t>(value.size);
  const void *nul = std::memchr(value.bytes, '\0', size);
  return std::string(value.bytes, nul ? static_cast<const char *>(nul) - value.bytes : size);
}

FieldValue present(std::string text, bool isNumber = false, double numeric = 0) {
  return FieldValue{false, std::move(text), isNumber, numeric};
}

// A field's value as the engine's scan gives it (record_stream.h).
FieldValue fieldValueOf(const TeSqlValue &value, const FieldType &type) {
  // The engine's value type picks the conversion; the catalog's field type matters only for
  // integers, where it tells a date from a plain number.
  switch (value.type) {
    case TE_SQL_INTEGER:
      // A date keeps its integer in the numeric part but is not flagged as a number.
      if (type.kind == TE_FIELD_DATE)
        return present(dateText(static_cast<int32_t>(value.integer)), false,
                       static_cast<double>(value.integer));
      return present(std::to_string(value.integer), true, static_cast<double>(value.integer));
    case TE_SQL_REAL:
      // An infinite or NaN real keeps its text but is not flagged as a number.
      return present(numberText(value.real), std::isfinite(value.real), value.real);
    case TE_SQL_TEXT:
    case TE_SQL_BLOB:
      return present(textUpToNul(value));
    default:
      return {};
  }
}

// State handed to the callback through the engine's untyped context pointer. It holds references,
// so it must not outlive the streamRecords call that builds it.
struct Stream {
  const TableCatalog &catalog;
  int32_t from;
  int32_t count;
  const RecordVisit &visit;
  int32_t visited = 0;
  std::exception_ptr failure;
};

int32_t receiveRecord(void *context, int32_t number, int32_t fieldCount, const TeSqlValue *values) {
  auto &stream = *static_cast<Stream *>(context);
  // Skipped records do not count as visited. With from 3 and count 2, records 1 and 2 return 0,
  // records 3 and 4 are visited, and record 5 returns 1 to stop.
  if (number < stream.from) return 0;
  if (stream.count >= 0 && stream.visited >= stream.count) return 1;
  try {
    std::vector<FieldValue> fields;
    for (int32_t i = 0; i < fieldCount; ++i)
      fields.push_back(fieldValueOf(values[i], stream.catalog.fields[static_cast<size_t>(i)].type));
    ++stream.visited;
    stream.visit(number, fields);
    return 0;
  } catch (...) {
    // Kept here instead of thrown, so that no C++ exception unwinds through the engine's scan;
    // streamRecords rethrows it.
    stream.failure = std::current_exception();
    return 1;
  }
}

}  // namespace

void streamRecords(const OpenTable &table, const TableCatalog &catalog, int32_t from, int32_t count,
                   const RecordVisit &visit) {
  if (count == 0) return;
  Stream stream{catalog, from, count, visit, 0, nullptr};
  const int16_t code = te_records_scan(table.handle(), receiveRecord, &stream);
  // Comes before the engine's code is checked, so the caller gets the original exception, not an
  // error about the stopped scan.
  if (stream.failure) std::rethrow_exception(stream.failure);
  checkEngine(code, table.name());
}

}  // namespace zamtab
