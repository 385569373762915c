// table_integrity.h: whether a table is sound after a writer was killed,
// told the same way whether its tables are files or live on the server.
//
// The verdict is the engine's own check (te_examine_check): on files,
// SQLite's check of NAME.db; on both, that the table opens and that every
// maintained index, the counted primary order among them, walks every
// record once, in its order, each record's number its place in the walk.
// To that it adds the lock registry (te_examine_locks): no table or record
// lock of a live session is left on the table.
#pragma once

#include <string>

namespace zt::testing {

// In the caller's started engine session, which holds no lock on table
// `name`: "ok" when the table is sound as above, else every finding,
// "; "-joined (or why the check could not be made).
std::string tableIntegrity(const std::string &name);

// The same from a session of its own, started as client `client` and
// ended before it returns, for a process that has no engine session.
std::string tableIntegrityInOwnSession(const std::string &name,
                                       const std::string &client = "INTEGRITY");

}  // namespace zt::testing
