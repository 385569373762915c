// sql_view.h: the read-only SQL view `records` that every table carries,
// so any SQLite client can read the records as people see them: one column
// per field under the field's own name, values in plain SQL types (dates
// as YYYY-MM-DD text, memos as their text, blanks as NULL), the record
// number first, rows in the table's primary order.
//
// This view is the one place where user field names appear in SQL: they
// are always quoted as identifiers (double quotes doubled), never pasted
// bare. The view has no triggers, so nothing can be written through it.
#pragma once

#include <string>

#include "catalog.h"
#include "sqlite_util.h"

namespace te {

// The view's name.
inline constexpr const char *kRecordsView = "records";

// `name` quoted as an SQL identifier: in double quotes, each double quote
// doubled. Any text works, however odd.
std::string quotedIdentifier(const std::string &name);
// The name of the view's first column, the record number: "recno", or,
// when a field is called that (ignoring ASCII case, as SQLite does),
// "recno_", "recno__", ... the first that no field is called.
std::string recordNumberColumn(const Catalog &catalog);
// The statement that creates the view for `catalog` on `db`'s backend.
std::string recordsViewSql(const Connection &db, const Catalog &catalog);
// Makes the table's view match `catalog`, inside the caller's write
// transaction: creates it when missing, replaces it when its definition
// differs, and drops any trigger on it. Does nothing (and writes nothing)
// when it is right already (on SQLite; the server keeps no view's statement
// to compare, and has it made again). An object of another kind under the view's
// name (not the engine's) is left alone, and the table then has no view.
void refreshRecordsView(Connection &db, const Catalog &catalog);

}  // namespace te
