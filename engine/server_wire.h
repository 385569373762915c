// server_wire.h: how one connection's statements travel to the PostgreSQL
// server. Round trips are what an operation on the server costs, so what
// needs no answer at once goes along with the next statement: a
// transaction's BEGIN (and a read's look at the data version) is held back
// and sent in one round trip with its first statement (libpq's pipeline
// mode), and a read-only transaction's COMMIT is sent without waiting for
// its answer, which is read with the connection's next round trip. The
// server runs everything in the order sent, so nothing else changes.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

namespace te {

// A libpq result, freed when it goes out of scope.
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

class ServerWire {
 public:
  explicit ServerWire(PGconn *connection) : connection_(connection) {}
  ServerWire(const ServerWire &) = delete;
  ServerWire &operator=(const ServerWire &) = delete;
  PGconn *connection() const { return connection_; }

  // Holds `sql` (one statement without parameters) back until the next
  // statement, which it goes before in the same round trip; its answer is
  // kept in `answer` when given (left empty when it failed or never ran).
  void hold(std::string sql, Result *answer = nullptr);
  // The same for the statement prepared as `name` on the connection, with
  // the text parameters `values` (none of them null).
  void holdPrepared(std::string name, std::vector<std::string> values, Result *answer);
  // True while statements are held back.
  bool holding() const { return !held_.empty(); }
  // Forgets the held statements: the transaction they begin ended before
  // any statement ran in it.
  void dropHeld() { held_.clear(); }

  // Sends `sql` (one statement without parameters) and goes on without
  // waiting for its answer, which is read with the next round trip.
  // Throws SqlError when it cannot be sent (the connection is lost).
  void sendUnanswered(const char *sql);
  // True while an answer is still to be read (the connection is in
  // pipeline mode).
  bool answerDue() const { return due_ > 0; }
  // Reads the answers still due, so that the connection can be used
  // outside pipeline mode. Never throws: a failure there is a lost
  // connection, which its next use reports.
  void settle() noexcept;

  // Runs a statement, prepared as `name` or (name empty) `text`, with
  // `count` parameters as PQexecPrepared takes them, after the held
  // statements in the same round trip. Gives its result for the caller to
  // check; throws SqlError when a held statement failed or the round trip
  // did not complete.
  Result run(const std::string &name, const std::string &text, int count, const char *const *values,
             const int *lengths, const int *formats);
  // Runs SQL text without parameters (possibly several statements) with
  // PQexec, after the held statements (a round trip of their own). Gives
  // its result; throws SqlError when a held statement failed.
  Result runText(const char *sql);

 private:
  struct Held {
    std::string sql;  // the text, or the prepared statement's name
    bool prepared = false;
    std::vector<std::string> values;  // a prepared statement's parameters
    Result *answer = nullptr;
  };
  // Sends the held statements in pipeline mode, then the caller sends
  // its own; false when sending failed.
  bool sendHeld();
  // Reads the answers of the held statements and the caller's, and the
  // end of the round trip; throws SqlError as run() says.
  Result readRoundTrip(bool statementSent);

  PGconn *connection_;
  std::vector<Held> held_;
  int due_ = 0;  // unanswered statements sent, each with its sync
};

}  // namespace te
