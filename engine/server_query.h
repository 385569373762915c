// server_query.h: one statement on a PostgreSQL connection, with bound
// parameters, and the failures it can end with.
//
// Every value a statement uses travels as a bound text parameter; the
// statement's text is always a constant of the caller. A failure throws
// ServerError with the server's SQLSTATE and message; a lost connection has
// an empty SQLSTATE. Neither ever holds the connection string.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace te {

// A failed statement: `sqlstate` is the server's five-character code, ""
// when the connection failed (lost, or never made).
class ServerError : public std::runtime_error {
 public:
  ServerError(std::string sqlstate, const std::string &message)
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  const std::string &sqlstate() const { return sqlstate_; }
  bool connectionLost() const { return sqlstate_.empty(); }

 private:
  std::string sqlstate_;
};

// The rows a statement gave, freed with it.
class ServerRows {
 public:
  explicit ServerRows(PGresult *result) : result_(result) {}
  int count() const;
  bool null(int row, int column) const;
  // The text of a value ("" for null).
  std::string text(int row, int column) const;
  int64_t integer(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult *result) const;
  };
  std::unique_ptr<PGresult, Clear> result_;
};

// Runs `sql` (a constant of the caller, placeholders $1..$n) on `conn` with
// `params` bound as text values, and gives its rows. Throws ServerError
// when the statement fails or the connection is lost.
ServerRows runServerQuery(PGconn *conn, const char *sql, const std::vector<std::string> &params);

// Prepares `sql` (a constant) on `conn` as statement `name`, which a
// connection prepares once; runPreparedQuery runs it as runServerQuery
// would. Both throw ServerError.
void prepareServerQuery(PGconn *conn, const char *name, const char *sql);
ServerRows runPreparedQuery(PGconn *conn, const char *name, const std::vector<std::string> &params);

}  // namespace te
