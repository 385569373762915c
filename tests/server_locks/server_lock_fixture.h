// server_lock_fixture.h: lock clients on the test server, in this process
// or in forked children driven by the test.
//
// The server comes from TABENGINE_TEST_SERVER (a libpq connection
// string); without it every test skips, saying why. Each test works on a
// table number of its own, so tests running at once never meet.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "../engine/engine_test_support.h"
#include "result_codes.h"
#include "server_database.h"
#include "server_lock_keys.h"
#include "server_lock_schema.h"
#include "server_locks.h"
#include "test_server.h"

namespace server_lock_test {

using engine_test::Channel;
using engine_test::ChildProcess;
using engine_test::Milliseconds;
using engine_test::Received;
using engine_test::Reply;

inline std::mt19937_64 &randomNumbers() {
  static std::mt19937_64 numbers{std::random_device{}()};
  return numbers;
}

// A table number no other test uses at the same time.
inline int32_t freshTableNumber() {
  return static_cast<int32_t>(randomNumbers()() % te::kMaxServerTableNumber) + 1;
}

// A test on a table number of its own, skipped without a test server.
template <class Base = ::testing::Test>
class ServerLockTest : public Base {
 protected:
  void SetUp() override { SKIP_WITHOUT_TEST_SERVER(); }
  int32_t table_ = freshTableNumber();
};

// A session's connection, entered among the lock clients as `client`.
class ServerSession {
 public:
  explicit ServerSession(const std::string &client)
      : db_(te::openServerDatabase(zt::testing::testServer())),
        token_(static_cast<int64_t>(randomNumbers()() >> 8)) {
    te::enterLockClient(*db_, token_, client);
  }
  ServerSession(const ServerSession &) = delete;
  ServerSession &operator=(const ServerSession &) = delete;
  te::TableDatabase &db() const { return *db_; }
  int64_t token() const { return token_; }

  // Runs a statement of the test's own (BEGIN, COMMIT, ROLLBACK).
  void run(const char *sql) { db_->execute(sql); }

 private:
  std::unique_ptr<te::TableDatabase> db_;
  int64_t token_;
};

// One client's session and its locks on one table.
struct LockClient {
  LockClient(const std::string &name, int32_t table, te::ServerLocks::Waits waits)
      : session(name), locks(session.db(), table, name, waits) {}
  ServerSession session;
  te::ServerLocks locks;
};

inline te::ServerLocks::Waits waitsOf(Milliseconds lock, Milliseconds busy = Milliseconds{10000}) {
  return te::ServerLocks::Waits{lock, busy};
}

// An operation run in a child lock client's process, passed as a plain
// function address (the child is a fork of this program image).
using LockOp = Reply (*)(LockClient &, int64_t);

// A forked child holding a lock client `name` on table `table`, running
// the operations the parent sends it one at a time.
class LockPeer {
 public:
  LockPeer(const std::string &name, int32_t table, te::ServerLocks::Waits waits)
      : name_(name), child_([=](Channel &channel) { return serve(channel, name, table, waits); }) {
    Reply started;
    if (child_.channel().receive(started, engine_test::kReplyTimeout) != Received::kMessage ||
        started.code != 0)
      ADD_FAILURE() << "lock peer " << name_ << " did not start";
  }
  ~LockPeer() {
    if (!killed_ && child_.finish() != 0) ADD_FAILURE() << "lock peer " << name_ << " failed";
  }
  LockPeer(const LockPeer &) = delete;
  LockPeer &operator=(const LockPeer &) = delete;

  Reply call(LockOp op, int64_t arg = 0) {
    post(op, arg);
    std::optional<Reply> answer = reply(engine_test::kReplyTimeout);
    if (!answer) ADD_FAILURE() << "lock peer " << name_ << " did not answer";
    return answer.value_or(Reply{});
  }
  void post(LockOp op, int64_t arg = 0) {
    if (!child_.channel().send(Request{op, arg})) ADD_FAILURE() << "lock peer " << name_ << " gone";
  }
  // The answer to the operation posted last, if it comes within `timeout`.
  std::optional<Reply> reply(Milliseconds timeout) {
    Reply answer;
    if (child_.channel().receive(answer, timeout) != Received::kMessage) return std::nullopt;
    return answer;
  }
  void kill() {
    child_.kill();
    killed_ = true;
  }

 private:
  struct Request {
    LockOp op;
    int64_t arg;
  };
  static int serve(Channel &channel, const std::string &name, int32_t table,
                   te::ServerLocks::Waits waits) {
    LockClient client(name, table, waits);
    Reply started;
    started.code = 0;
    channel.send(started);
    Request request;
    while (channel.receive(request, Milliseconds{-1}) == Received::kMessage)
      channel.send(request.op(client, request.arg));
    return 0;
  }
  std::string name_;
  ChildProcess child_;
  bool killed_ = false;
};

// A reply carrying `code` and, for a refusal, the holder's name.
inline Reply answer(LockClient &client, int16_t code) {
  Reply reply;
  reply.code = code;
  if (code != 0) engine_test::setText(reply, client.locks.holder());
  return reply;
}

}  // namespace server_lock_test
