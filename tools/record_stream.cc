// record_stream.cc: records through the `records` view.
#include "record_stream.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "engine_text.h"
#include "tabengine.h"
#include "tool_error.h"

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

// A column of the view as the engine's read of a field of `type` gives it
// (the view shows a value that is not of the field's kind as NULL).
FieldValue fieldValueOf(const TeSqlValue &value, const FieldType &type) {
  switch (value.type) {
    case TE_SQL_INTEGER:
      if (type.kind == TE_FIELD_NUMBER) {
        const auto number = static_cast<double>(value.integer);
        return present(numberText(number), true, number);
      }
      return present(std::to_string(value.integer), true, static_cast<double>(value.integer));
    case TE_SQL_REAL:
      return present(numberText(value.real), std::isfinite(value.real), value.real);
    case TE_SQL_TEXT:
    case TE_SQL_BLOB: {
      std::string text = textUpToNul(value);
      if (text.empty() && type.kind == TE_FIELD_ALPHA) return {};
      return present(std::move(text));
    }
    default:
      return {};
  }
}

struct Stream {
  const TableCatalog &catalog;
  int32_t from;
  int32_t count;
  const RecordVisit &visit;
  int32_t visited = 0;
  std::exception_ptr failure;
};

// The view's rows: the record number, then one column per field.
int32_t receiveRecord(void *context, int64_t row, int32_t columnCount, const char *const *,
                      const TeSqlValue *values) {
  auto &stream = *static_cast<Stream *>(context);
  if (row == 0) return 0;
  if (row < stream.from) return 0;
  if (stream.count >= 0 && stream.visited >= stream.count) return 1;
  try {
    std::vector<FieldValue> fields;
    for (int32_t i = 1; i < columnCount; ++i)
      fields.push_back(
          fieldValueOf(values[i], stream.catalog.fields[static_cast<size_t>(i - 1)].type));
    ++stream.visited;
    stream.visit(static_cast<int32_t>(row), fields);
    return 0;
  } catch (...) {
    stream.failure = std::current_exception();
    return 1;
  }
}

}  // namespace

void streamRecords(const std::string &table, const TableCatalog &catalog, int32_t from,
                   int32_t count, const RecordVisit &visit) {
  if (count == 0) return;
  Stream stream{catalog, from, count, visit, 0, nullptr};
  char message[512] = "";
  const int16_t code = te_sql_query(table.c_str(), "SELECT * FROM records", receiveRecord, &stream,
                                    sizeof message, message);
  if (stream.failure) std::rethrow_exception(stream.failure);
  if (code != 0)
    throw ToolError(table, engineText(code) + (message[0] ? std::string(": ") + message : ""));
}

}  // namespace zamtab
