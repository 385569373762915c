// server_database.h: the table database on a PostgreSQL server, through
// libpq. Statements are prepared once per connection (PQprepare) and run
// with PQexecPrepared, the engine's `?` placeholders numbered for the
// server; parameters go as text, blobs as binary (bytea), and rows come back
// whole as the engine's typed values (bigint and the other integers as
// integers, double and real as reals, bytea as blobs, NULL as null, the
// rest as text). Transactions: reads REPEATABLE READ READ ONLY (one
// snapshot for the whole operation, as SQLite's read transaction gives);
// writes READ COMMITTED, since the server's table store serialises the
// writers of a table for the whole transaction (as BEGIN IMMEDIATE does on
// a file), so no other commit comes between their statements, and READ
// COMMITTED never fails half-way with a serialisation failure as
// REPEATABLE READ can. A statement that fails inside a transaction leaves
// it failed: it can only be rolled back, and a commit throws.
#pragma once

#include <memory>
#include <string>

#include "table_database.h"

namespace te {

// Connects to the server that `server` names: a libpq connection string
// ("host=... port=... dbname=... user=...", passwords from a password or
// service file) or a service name ("service=NAME"). Throws SqlError with
// result 126 when the string cannot be read or the server refuses or
// cannot be reached; the message never holds the string or a password.
// A string without connect_timeout waits 10 s at most for the server.
std::unique_ptr<TableDatabase> openServerDatabase(const std::string &server);

}  // namespace te
