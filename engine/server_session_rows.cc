// server_session_rows.cc: the rows of te_sessions on the server.
#include "server_session_rows.h"

#include "live_file.h"
#include "lock_registry.h"

namespace te {

void enterServerSession(Connection &db, int64_t token, const std::string &client, bool exclusive) {
  Query(db,
        "DELETE FROM te_sessions WHERE token NOT IN (SELECT c.token FROM "
        "tabengine.te_lock_clients c JOIN pg_catalog.pg_stat_activity a ON a.pid = c.pid)")
      .run();
  // The registry's row is the same on both backends; on the server no
  // liveness file stands behind it.
  LiveFile none;
  LockRegistry(db, none, token).registerSession(client, exclusive);
}

void leaveServerSession(Connection &db, int64_t token) {
  Query(db, "DELETE FROM te_sessions WHERE token = ?").bindInteger(1, token).run();
}

}  // namespace te
