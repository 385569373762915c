// public_sql_value.cc: the table database's SQL values as the engine's C
// callbacks receive them.
#include "public_sql_value.h"

namespace te {

TeSqlValue publicSqlValue(const SqlValue &value) {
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

}  // namespace te
