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

void ServerWire::hold(std::string sql, Result *answer, bool begins) {
  if (answer) answer->reset();
  Held held;
  held.sql = std::move(sql);
  held.answer = answer;
  held.begins = begins;
  held_.push_back(std::move(held));
}

void ServerWire::holdStatement(const std::string &name, const std::string &text,
                               const std::vector<std::string> &values,
                               const std::vector<bool> &nulls, const std::vector<int> &formats,
                               bool begins) {
  Held held;
  held.name = name;
  if (name.empty()) held.sql = text;
  held.values = values;
  held.nulls = nulls;
  held.formats = formats;
  held.pointers.resize(values.size());
  held.lengths.resize(values.size());
  held.begins = begins;
  held_.push_back(std::move(held));
}

void ServerWire::holdPrepared(std::string name, std::vector<std::string> values, Result *answer) {
  std::vector<bool> nulls(values.size(), false);
  std::vector<int> formats(values.size(), 0);
  holdStatement(name, "", values, nulls, formats, true);
  if (answer) answer->reset();
  held_.back().answer = answer;
}

bool ServerWire::onlyBeginHeld() const {
  for (const Held &held : held_)
    if (!held.begins) return false;
  return !held_.empty();
}

bool ServerWire::sendOne(Held &held) {
  const int count = static_cast<int>(held.values.size());
  if (held.name.empty() && count == 0) return sendPlain(connection_, held.sql);
  // The arrays were made when it was held: nothing is allocated once a
  // round trip has begun to go out.
  for (size_t i = 0; i < held.values.size(); ++i) {
    held.pointers[i] = held.nulls[i] ? nullptr : held.values[i].c_str();
    held.lengths[i] = static_cast<int>(held.values[i].size());
  }
  return (held.name.empty()
              ? PQsendQueryParams(connection_, held.sql.c_str(), count, nullptr,
                                  held.pointers.data(), held.lengths.data(), held.formats.data(), 0)
              : PQsendQueryPrepared(connection_, held.name.c_str(), count, held.pointers.data(),
                                    held.lengths.data(), held.formats.data(), 0)) == 1;
}

void ServerWire::sendUnanswered(const char *sql) {
  checkUsable();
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
    broken_ = true;
  }
  leavePipeline();
}

void ServerWire::leavePipeline() noexcept {
  // It cannot be left with answers still due: those can no longer be
  // told apart from the next statement's.
  if (PQexitPipelineMode(connection_) != 1) broken_ = true;
}

void ServerWire::checkUsable() const {
  if (broken_) throw connectionBroken(connection_);
}

bool ServerWire::sendHeld() {
  if (PQpipelineStatus(connection_) == PQ_PIPELINE_OFF && PQenterPipelineMode(connection_) != 1)
    return false;
  for (Held &held : held_)
    if (!sendOne(held)) return false;
  return true;
}

Result ServerWire::readRoundTrip(bool statementSent, bool own) {
  std::vector<Held> held = std::move(held_);
  held_.clear();
  if (!statementSent || PQpipelineSync(connection_) != 1) {
    due_ = 0;
    leavePipeline();
    if (broken_) throw connectionBroken(connection_);
    throw connectionFailure(connection_);
  }
  Result failure(nullptr, PQclear);
  Result mine(nullptr, PQclear);
  try {
    for (; due_ > 0; --due_) {
      readAnswer(connection_);
      readSync(connection_);
    }
    for (Held &statement : held) {
      Result answer = readAnswer(connection_);
      if (!succeeded(answer.get())) {
        if (!failure) failure = std::move(answer);
      } else if (statement.answer) {
        *statement.answer = std::move(answer);
      }
    }
    if (own) mine = readAnswer(connection_);
    readSync(connection_);
  } catch (const SqlError &) {
    // The answers stopped in the middle of the round trip (the server
    // ended the session, the network failed): what is left of them could
    // not be told from the next statement's.
    due_ = 0;
    broken_ = true;
    throw connectionBroken(connection_);
  }
  leavePipeline();
  if (failure) throw serverFailure(connection_, failure.get());
  return mine;
}

Result ServerWire::run(const std::string &name, const std::string &text, int count,
                       const char *const *values, const int *lengths, const int *formats) {
  checkUsable();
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

void ServerWire::flushHeld() {
  checkUsable();
  if (!held_.empty()) readRoundTrip(sendHeld(), false);
}

Result ServerWire::runText(const char *sql) {
  checkUsable();
  flushHeld();
  settle();
  return Result(PQexec(connection_, sql), PQclear);
}

}  // namespace te
