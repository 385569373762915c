// server_wire.h: how one connection's statements travel to the PostgreSQL
// server. Round trips are what an operation on the server costs, so what
// needs no answer at once goes along with the next statement that does
// (libpq's pipeline mode): a transaction's BEGIN (with a read's look at
// the data version, or a write's lock request), and the writes whose
// answers nobody reads, which go at the latest with the COMMIT. A
// read-only transaction's COMMIT is sent without waiting for its answer,
// which is read with the connection's next round trip. The server runs
// everything in the order sent, and a statement that fails stops those
// sent after it in the same round trip, so nothing else changes.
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
  // `begins`: it is part of beginning a transaction (a BEGIN, the write
  // lock's request, a look at the data version), which a transaction with
  // nothing else in it leaves out.
  void hold(std::string sql, Result *answer = nullptr, bool begins = false);
  // The same for the statement prepared as `name` on the connection, with
  // the text parameters `values` (none of them null): a look that goes
  // with a transaction's beginning.
  void holdPrepared(std::string name, std::vector<std::string> values, Result *answer);
  // Holds back a statement with parameters as PQexecPrepared takes them
  // (copied): prepared as `name`, or with `text` when the name is empty.
  // Its answer is not kept: its failure is thrown by the round trip that
  // sends it (the next statement's, or the COMMIT's). `begins` as above.
  void holdStatement(const std::string &name, const std::string &text,
                     const std::vector<std::string> &values, const std::vector<bool> &nulls,
                     const std::vector<int> &formats, bool begins = false);
  // True while statements are held back; holdingBegin(): the first of
  // them begins a transaction (nothing of it reached the server yet);
  // onlyBeginHeld(): nothing but what begins one is held.
  bool holding() const { return !held_.empty(); }
  bool holdingBegin() const { return !held_.empty() && held_.front().begins; }
  bool onlyBeginHeld() const;
  // Forgets the held statements: the transaction they belong to ends
  // without them.
  void dropHeld() { held_.clear(); }
  // Runs the held statements now, in one round trip of their own; throws
  // SqlError as run() says.
  void flushHeld();

  // Sends `sql` (one statement without parameters) and goes on without
  // waiting for its answer, which is read with the next round trip.
  // Throws SqlError when it cannot be sent (the connection is lost).
  void sendUnanswered(const char *sql);
  // True while an answer is still to be read (the connection is in
  // pipeline mode).
  bool answerDue() const { return due_ > 0; }
  // True once the connection cannot be used any more, though libpq may
  // not know it yet: the answers of a round trip stopped in the middle
  // (the server ended the session as it answered), or pipeline mode
  // could not be left. Every later use throws a lost connection's
  // SqlError; the connection must be replaced.
  bool broken() const { return broken_; }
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
  // PQexec, after the held statements (a round trip of their own, since
  // pipeline mode takes one statement at a time). Gives its result;
  // throws SqlError when a held statement failed.
  Result runText(const char *sql);

 private:
  struct Held {
    std::string name;  // of a prepared statement; empty: `sql` is the text
    std::string sql;
    std::vector<std::string> values;
    std::vector<bool> nulls;
    std::vector<int> formats;
    std::vector<const char *> pointers;  // to `values`, set as it is sent
    std::vector<int> lengths;
    Result *answer = nullptr;
    bool begins = false;
  };
  // Leaves pipeline mode, or marks the connection broken.
  void leavePipeline() noexcept;
  // Throws a lost connection's SqlError once the connection is broken.
  void checkUsable() const;
  // Sends one held statement in pipeline mode; false when that failed.
  bool sendOne(Held &held);
  // Sends the held statements in pipeline mode, then the caller sends
  // its own; false when sending failed.
  bool sendHeld();
  // Reads the answers of the held statements and, when `own`, the
  // caller's, and the end of the round trip; throws SqlError as run()
  // says.
  Result readRoundTrip(bool statementSent, bool own = true);

  PGconn *connection_;
  std::vector<Held> held_;
  int due_ = 0;  // unanswered statements sent, each with its sync
  bool broken_ = false;
};

}  // namespace te
