// public_sql_value.h: an SQL value of the table database as the engine's
// C callbacks receive it (TeSqlValue), for every export that hands rows
// to a callback: the record scan and the SQL query.
#pragma once

#include "tabengine.h"
#include "table_database.h"

namespace te {

// `value` as a TeSqlValue. Text and blob bytes are not copied: they stay
// `value`'s, valid while it lives unchanged.
TeSqlValue publicSqlValue(const SqlValue &value);

}  // namespace te
