// server_slots.h: the slot databases of the test server (made by
// scripts/pg_cluster: tabengine_slot_0, tabengine_slot_1, ...), one per
// test program running with its tables on the server: taking a free one,
// and emptying it of what an earlier test left there.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

namespace zt::testing {

// A failure to reach or use the server, with libpq's message (never the
// connection string).
struct ServerError {
  std::string message;
};

// One result of a statement with bound text parameters; throws
// ServerError when the statement fails.
class ServerResult {
 public:
  ServerResult(PGconn *connection, const char *sql,
               const std::vector<std::string> &parameters = {});
  ~ServerResult();
  ServerResult(const ServerResult &) = delete;
  ServerResult &operator=(const ServerResult &) = delete;

  int rows() const;
  // The text of row `row`'s column `column` ("" for NULL).
  std::string text(int row, int column = 0) const;

 private:
  PGresult *result_;
};

// A connection string naming the same server and login as `conninfo`,
// with the database `database`. Throws ServerError when `conninfo` cannot
// be read.
std::string withDatabase(const std::string &conninfo, const std::string &database);

// A new connection to `conninfo`; throws ServerError when it fails. The
// caller owns it (PQfinish).
PGconn *connectToServer(const std::string &conninfo);

// Takes a free slot database of the server that `server` is connected to
// (its own database, the one scripts/pg_cluster made for the role) and
// returns the slot's name. When every slot is taken, waits on the server
// for one. The slot stays taken while `server` stays open, and no other
// connection can take it meanwhile; it is free again as soon as the
// connection ends (the program exits). Throws ServerError when the server
// has no slot databases or a statement fails.
std::string takeSlot(PGconn *server);

// Empties the slot database that `slot` is connected to, so that a test
// starts there as on a new server: ends every other session of the role on
// it (waiting up to 30 s for them to go), then drops every schema the role
// owns but `tabengine`, everything inside `tabengine` and the role's large
// objects.
// Throws ServerError when a statement fails or sessions stay.
void emptySlot(PGconn *slot);

}  // namespace zt::testing
