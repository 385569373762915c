// server_errors.h: a failure of the PostgreSQL server as the engine reports
// it: the server's SQLSTATE mapped to the engine's result codes, and its
// message kept for the trace.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "table_database.h"

namespace te {

// The failure of the statement whose result is `result` (null when libpq
// gave none) on `connection`: a lost connection, or the server ending the
// session, is lost() with result 98 (nothing of the statement's
// transaction is committed; the next call connects again); a lock or statement timeout, a
// deadlock or a serialisation failure busy() with 118; a full disk 41; no
// memory 40; a write's lock refused by the server's lock function
// lockRefusal() with 119, 9 or 118 and the holder; anything else 126. Its message is the server's
// (or libpq's) with the SQLSTATE.
SqlError serverFailure(const PGconn *connection, const PGresult *result);

// libpq's message `text` on one line, without its line breaks.
std::string oneLine(const char *text);

// The same for a failure that libpq reports on the connection alone (a
// failed send or a connection gone).
SqlError connectionFailure(const PGconn *connection);

// A connection that cannot be used any more though libpq may still take
// it for open (server_wire.h: broken()): lost() with result 98.
SqlError connectionBroken(const PGconn *connection);

// A COMMIT whose connection was lost before the server's answer came:
// lost() with result 126, since the commit may or may not have been made.
SqlError commitOutcomeUnknown(const PGconn *connection);

// A connection that the server refused or libpq could not make, whose
// libpq message is `message` (one line, with no secret in it): result
// 126. For the refusals a client mends in its settings (a certificate not
// signed by a trusted CA, a host name the certificate does not name, a
// server that takes encrypted logins only or offers none, a password
// refused or missing) the message begins with what to check.
SqlError connectRefused(const std::string &message);

}  // namespace te
