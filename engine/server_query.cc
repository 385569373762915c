// server_query.cc: running one statement with bound text parameters.
#include "server_query.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace te {

namespace {
// Goes out with an empty SQLSTATE, which is what ServerError::connectionLost() tests, so the text
// is for people only.
constexpr const char *kLost = "the connection to the server was lost";
}  // namespace

void ServerRows::Clear::operator()(PGresult *result) const {
  PQclear(result);
}

int ServerRows::count() const {
  return PQntuples(result_.get());
}

bool ServerRows::null(int row, int column) const {
  return PQgetisnull(result_.get(), row, column) != 0;
}

std::string ServerRows::text(int row, int column) const {
  if (null(row, column)) return {};
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

// A null reads as 0, because libpq gives an empty string for it; ask null() first where the two
// differ. Parsing stops at the first character that is no digit, so "12.7" gives 12.
int64_t ServerRows::integer(int row, int column) const {
  return std::strtoll(PQgetvalue(result_.get(), row, column), nullptr, 10);
}

namespace {

// The pointers borrow the strings of `params`, which must stay unchanged until the statement has
// run. An empty string is bound as empty text, not as NULL.
std::vector<const char *> valuesOf(const std::vector<std::string> &params) {
  std::vector<const char *> values;
  values.reserve(params.size());
  for (const std::string &param : params) values.push_back(param.c_str());
  return values;
}

// The rows of `result`, or the failure it tells of.
ServerRows rowsOrFailure(PGconn *conn, PGresult *result) {
  // Owning the result before any check frees it on both throws; ServerError copies the message
  // before that happens.
  ServerRows rows(result);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return rows;
  // A SQLSTATE alone does not make it a statement's failure: if the connection is down as well,
  // the loss is what gets reported.
  const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char *message = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  // Without a SQLSTATE the failure is the connection's; libpq's own text
  // for it names the server's address, which stays unsaid.
  if (!state || PQstatus(conn) != CONNECTION_OK) throw ServerError("", kLost);
  throw ServerError(state, message ? message : "the server refused the statement");
}

// PQstatus gives only the last state libpq noticed, so a connection that dropped silently passes
// here and fails in rowsOrFailure.
void requireConnection(PGconn *conn) {
  if (!conn || PQstatus(conn) != CONNECTION_OK) throw ServerError("", kLost);
}

}  // namespace

ServerRows runServerQuery(PGconn *conn, const char *sql, const std::vector<std::string> &params) {
  requireConnection(conn);
  std::vector<const char *> values = valuesOf(params);
  // The null type array leaves parameter types to the server; the final 0 asks for text results,
  // which ServerRows::integer parses.
  return rowsOrFailure(conn, PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr,
                                          values.data(), nullptr, nullptr, 0));
}

void prepareServerQuery(PGconn *conn, const char *name, const char *sql) {
  requireConnection(conn);
  rowsOrFailure(conn, PQprepare(conn, name, sql, 0, nullptr));
}

ServerRows runPreparedQuery(PGconn *conn, const char *name,
                            const std::vector<std::string> &params) {
  requireConnection(conn);
  std::vector<const char *> values = valuesOf(params);
  // Prepared statements belong to one server session, so a new connection needs prepareServerQuery
  // again before this.
  return rowsOrFailure(conn, PQexecPrepared(conn, name, static_cast<int>(values.size()),
                                            values.data(), nullptr, nullptr, 0));
}

}  // namespace te
