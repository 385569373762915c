// server_wire.cc: sending a connection's statements to the server in as
// few round trips as their answers allow.
#include "server_wire.h"

#include "server_errors.h"

namespace te {

namespace {

bool succeeded(const PGresult *result) {
  ExecStatusType status = PQresultStatus(result);
  return result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

// Sends one statement without parameters in pipeline mode.
bool sendPlain(PGconn *connection, const std::string &sql) {
  return PQsendQueryParams(connection, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

// Sends one held statement in pipeline mode.
bool sendOne(PGconn *connection, const std::string &sql, bool prepared,
             const std::vector<std::string> &values) {
  if (!prepared) return sendPlain(connection, sql);
  std::vector<const char *> texts;
  texts.reserve(values.size());
  for (const std::string &value : values) texts.push_back(value.c_str());
  return PQsendQueryPrepared(connection, sql.c_str(), static_cast<int>(texts.size()), texts.data(),
                             nullptr, nullptr, 0) == 1;
}

// In pipeline mode: the answer of the next statement sent, and the end of
// its results. Throws SqlError when none comes (the connection is lost).
Result readAnswer(PGconn *connection) {
  PGresult *first = PQgetResult(connection);
  if (!first) throw connectionFailure(connection);
  Result answer(first, PQclear);
  while (PGresult *more = PQgetResult(connection)) PQclear(more);
  return answer;
}

// In pipeline mode: the end of a round trip (the sync's answer).
void readSync(PGconn *connection) {
  Result sync(PQgetResult(connection), PQclear);
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
    throw connectionFailure(connection);
}

}  // namespace

void ServerWire::hold(std::string sql, Result *answer) {
  if (answer) answer->reset();
  held_.push_back({std::move(sql), false, {}, answer});
}

void ServerWire::holdPrepared(std::string name, std::vector<std::string> values, Result *answer) {
  if (answer) answer->reset();
  held_.push_back({std::move(name), true, std::move(values), answer});
}

void ServerWire::sendUnanswered(const char *sql) {
  settle();
  bool sent = PQenterPipelineMode(connection_) == 1 && sendPlain(connection_, sql) &&
              PQpipelineSync(connection_) == 1 && PQflush(connection_) == 0;
  if (!sent) {
    PQexitPipelineMode(connection_);
    throw connectionFailure(connection_);
  }
  ++due_;
}

void ServerWire::settle() noexcept {
  if (due_ == 0) return;
  try {
    for (; due_ > 0; --due_) {
      readAnswer(connection_);
      readSync(connection_);
    }
  } catch (const SqlError &) {
    due_ = 0;  // the connection is lost: its next use says so
  }
  PQexitPipelineMode(connection_);
}

bool ServerWire::sendHeld() {
  if (PQpipelineStatus(connection_) == PQ_PIPELINE_OFF && PQenterPipelineMode(connection_) != 1)
    return false;
  for (const Held &held : held_)
    if (!sendOne(connection_, held.sql, held.prepared, held.values)) return false;
  return true;
}

Result ServerWire::readRoundTrip(bool statementSent) {
  if (!statementSent || PQpipelineSync(connection_) != 1) {
    held_.clear();
    due_ = 0;
    PQexitPipelineMode(connection_);
    throw connectionFailure(connection_);
  }
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (; due_ > 0; --due_) {
    readAnswer(connection_);
    readSync(connection_);
  }
  Result failure(nullptr, PQclear);
  for (Held &statement : held) {
    Result answer = readAnswer(connection_);
    if (!succeeded(answer.get())) {
      if (!failure) failure = std::move(answer);
    } else if (statement.answer) {
      *statement.answer = std::move(answer);
    }
  }
  Result mine = readAnswer(connection_);
  readSync(connection_);
  PQexitPipelineMode(connection_);
  if (failure) throw serverFailure(connection_, failure.get());
  return mine;
}

Result ServerWire::run(const std::string &name, const std::string &text, int count,
                       const char *const *values, const int *lengths, const int *formats) {
  if (held_.empty() && due_ == 0)
    return Result(
        name.empty()
            ? PQexecParams(connection_, text.c_str(), count, nullptr, values, lengths, formats, 0)
            : PQexecPrepared(connection_, name.c_str(), count, values, lengths, formats, 0),
        PQclear);
  bool sent = sendHeld() && (name.empty() ? PQsendQueryParams(connection_, text.c_str(), count,
                                                              nullptr, values, lengths, formats, 0)
                                          : PQsendQueryPrepared(connection_, name.c_str(), count,
                                                                values, lengths, formats, 0)) == 1;
  return readRoundTrip(sent);
}

Result ServerWire::runText(const char *sql) {
  settle();
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (Held &statement : held) {
    std::vector<const char *> texts;
    for (const std::string &value : statement.values) texts.push_back(value.c_str());
    Result answer(statement.prepared ? PQexecPrepared(connection_, statement.sql.c_str(),
                                                      static_cast<int>(texts.size()), texts.data(),
                                                      nullptr, nullptr, 0)
                                     : PQexec(connection_, statement.sql.c_str()),
                  PQclear);
    if (!succeeded(answer.get())) throw serverFailure(connection_, answer.get());
    if (statement.answer) *statement.answer = std::move(answer);
  }
  return Result(PQexec(connection_, sql), PQclear);
}

}  // namespace te
