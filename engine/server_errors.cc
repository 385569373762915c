// server_errors.cc: mapping the server's failures to the engine's codes.
#include "server_errors.h"

#include <sqlite3.h>

#include <optional>
#include <string_view>

#include "result_codes.h"

namespace te {

// Turns a libpq or server message, which often ends in a newline and may span lines, into text
// that fits inside a longer one: "no route\n\tretry\n" becomes "no route  retry". Null, empty or
// blank input gives a fixed phrase, so the errors built from it never end in nothing.
std::string oneLine(const char *text) {
  std::string out = text ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  for (char &c : out)
    if (c == '\n' || c == '\t') c = ' ';
  return out.empty() ? "the server gave no message" : out;
}

namespace {

bool endsTheSession(std::string_view state) {
  // Class 08 (connection exceptions) and the server shutting the session
  // down (administrator command, crash, starting up).
  return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

bool meansBusy(std::string_view state) {
  // Lock not available (lock_timeout), query cancelled (statement_timeout),
  // serialisation failure, deadlock.
  return state == "55P03" || state == "57014" || state == "40001" || state == "40P01";
}

// SQLite's nearest code for the server's SQLSTATE.
int nearestSqliteCode(std::string_view state) {
  if (meansBusy(state)) return SQLITE_BUSY;
  // Disk full and out of memory on the server keep their own SQLite codes. Any other state, the
  // empty one included, falls through to the general error.
  if (state == "53100") return SQLITE_FULL;
  if (state == "53200") return SQLITE_NOMEM;
  return SQLITE_ERROR;
}

// What to check for a refused connection whose libpq message holds
// `words`.
struct RefusalHint {
  std::string_view words;
  const char *hint;
};
// The first entry found in the message wins, so order matters when a message holds several of
// these phrases, as one that reports several attempts can.
constexpr RefusalHint kRefusalHints[] = {
    {"certificate verify failed", "the server's certificate is not signed by a CA of sslrootcert"},
    {"does not match host name", "the host name is not one that the server's certificate names"},
    {"no encryption", "the server takes encrypted logins only (sslmode=verify-full)"},
    {"server does not support SSL",
     "the server offers no encryption, and nothing was sent to it unencrypted"},
    {"password authentication failed", "the password was refused (see the password file)"},
    {"no password supplied", "no password was found for this server (see the password file)"},
};

// The result of a write's lock refused by the server's lock function
// (server_lock_schema.h), by the SQLSTATE it failed with; none for other
// failures.
std::optional<int16_t> refusalResult(std::string_view state) {
  if (state == "TEL01") return kTableLocked;
  if (state == "TEL02") return kRecordLocked;
  if (state == "TEL03") return kTableBusy;
  return std::nullopt;
}

SqlError lostConnection(const std::string &message) {
  return SqlError(SQLITE_IOERR, kNetworkLogin, true, "connection to the server lost: " + message);
}
}  // namespace

// Checks run from the most specific to the most general: no result at all, a refused lock, a lost
// session, then the nearest SQLite code. `state` points into `result`, so the result must not be
// cleared before this returns.
SqlError serverFailure(const PGconn *connection, const PGresult *result) {
  if (!result) return connectionFailure(connection);
  const char *field = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::string_view state = field ? field : "";
  if (std::optional<int16_t> refused = refusalResult(state)) {
    const char *holder = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
    return SqlError::lockRefused(*refused, holder ? holder : "",
                                 "the server refused the write's lock");
  }
  const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  // The primary text is missing when libpq made the error itself; the whole message then stands in
  // for it.
  std::string message = oneLine(primary ? primary : PQresultErrorMessage(result));
  if (!state.empty()) message += " (SQLSTATE " + std::string(state) + ")";
  // The connection's status is asked as well, since a failure that libpq notices itself may carry
  // no SQLSTATE. A state of 57P01 counts as a loss even while the status still reads as good.
  if (endsTheSession(state) || PQstatus(connection) == CONNECTION_BAD)
    return lostConnection(message);
  return SqlError(nearestSqliteCode(state), message);
}

// The match is exact and case-sensitive, so a translated or reworded message gets no hint. The
// original text is kept either way, after the hint in parentheses or alone.
SqlError connectRefused(const std::string &message) {
  for (const RefusalHint &refusal : kRefusalHints)
    if (message.find(refusal.words) != std::string::npos)
      return SqlError(
          SQLITE_CANTOPEN, kNetworkLogin, false,
          "cannot connect to the server: " + std::string(refusal.hint) + " (" + message + ")");
  return SqlError(SQLITE_CANTOPEN, kNetworkLogin, false,
                  "cannot connect to the server: " + message);
}

// The server may have committed before the link broke, so callers can assume neither a commit nor
// a rollback. It carries kSystemError where other losses carry kNetworkLogin, which keeps the two
// apart.
SqlError commitOutcomeUnknown(const PGconn *connection) {
  return SqlError(SQLITE_IOERR, kSystemError, true,
                  "connection to the server lost during a commit, whose outcome is not known: " +
                      oneLine(PQerrorMessage(connection)));
}

// Takes the loss as already established and does not look at the status, unlike connectionFailure.
SqlError connectionBroken(const PGconn *connection) {
  return lostConnection(oneLine(PQerrorMessage(connection)));
}

// Also serves serverFailure when libpq returned no result. A null connection counts as lost; one
// still up gives a plain SQLITE_ERROR.
SqlError connectionFailure(const PGconn *connection) {
  std::string message = oneLine(PQerrorMessage(connection));
  if (!connection || PQstatus(connection) == CONNECTION_BAD) return lostConnection(message);
  return SqlError(SQLITE_ERROR, message);
}

}  // namespace te
