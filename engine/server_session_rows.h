// server_session_rows.h: te_sessions on the server, one row per session
// that has the table open (token, client, share mode, since), kept for
// reports only. Who has a table open is the server's to know (the Open
// keys its store connections hold, server_tables.h): a row whose session's
// connection is gone counts for nothing and goes with the next session's
// entry.
#pragma once

#include <cstdint>
#include <string>

#include "table_database.h"

namespace te {

// Inside a write transaction on a store connection working in the table's
// schema, entered among the lock clients (server_lock_schema.h): deletes
// the rows of sessions whose connections are gone, then writes the row of
// session `token` (client `client`, share mode 1 when `exclusive`).
// Throws SqlError.
void enterServerSession(Connection &db, int64_t token, const std::string &client, bool exclusive);

// Deletes the row of session `token` (the last handle of the session on
// the table closes), outside any transaction. Throws SqlError.
void leaveServerSession(Connection &db, int64_t token);

}  // namespace te
