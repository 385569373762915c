// engine_test_support.h: engine sessions in forked child processes, for the
// tests of what one process's engine session does to another's.
//
// Every test of tests/engine/ lives in namespace engine_test (the
// single-process fixture, single_fixture.h, too); new files open it.
//
// The gtest process itself never starts an engine session: every session
// lives in a child forked from it, so no child inherits another's database
// connections or lock files. Two kinds of child:
// - ChildProcess runs a body of its own (a writer loop, say) and talks to
//   the parent through a message channel;
// - Peer is a child that starts a session and then runs, one at a time, the
//   operations the parent sends it, answering each with a Reply. The
//   parent's test then reads as a script of who does what in which order.
// A child always ends with _exit, never by returning into gtest.
//
// The helpers are all inline: the engine's test program is built from its
// *_test.cc files alone.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "library_fixture.h"
#include "server_sessions.h"
#include "tabengine.h"
#include "table_integrity.h"

namespace engine_test {

using Milliseconds = std::chrono::milliseconds;

// Long enough for any single operation, lock waits included, in the
// sanitizer build; reached only when something hangs.
inline constexpr Milliseconds kReplyTimeout{30000};

// ---- Message channel --------------------------------------------------

// Parent-side channel descriptors of the children alive now. A new child
// closes them all, so that only the parent can end a child's channel.
inline std::set<int> &parentChannelEnds() {
  static std::set<int> ends;
  return ends;
}

// What waiting for a message came to.
enum class Received { kMessage, kTimeout, kEnded };

// One end of a message channel (an AF_UNIX SOCK_SEQPACKET socket pair):
// every send is one message that arrives whole or not at all, even when the
// sender is killed mid-call. Messages are trivially copyable frames of at
// most a few hundred bytes; both ends agree on the frame type.
class Channel {
 public:
  explicit Channel(int fd = -1) : fd_(fd) {}
  ~Channel() { close(); }
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  // Sends one frame; false when the other end has gone.
  template <class Frame>
  bool send(const Frame &frame) {
    static_assert(std::is_trivially_copyable_v<Frame>);
    return fd_ >= 0 && ::send(fd_, &frame, sizeof frame, MSG_NOSIGNAL) == ssize_t(sizeof frame);
  }

  // Waits up to `timeout` (negative: for ever) for one frame into *frame.
  // A message of another size counts as the channel's end.
  template <class Frame>
  Received receive(Frame &frame, Milliseconds timeout) {
    static_assert(std::is_trivially_copyable_v<Frame>);
    if (fd_ < 0) return Received::kEnded;
    if (!ready(timeout)) return Received::kTimeout;
    ssize_t got;
    do {
      got = ::recv(fd_, &frame, sizeof frame, 0);
    } while (got < 0 && errno == EINTR);
    return got == ssize_t(sizeof frame) ? Received::kMessage : Received::kEnded;
  }

  // Closes this end; the other end then receives kEnded.
  void close() {
    if (fd_ < 0) return;
    parentChannelEnds().erase(fd_);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  bool ready(Milliseconds timeout) {
    pollfd entry{fd_, POLLIN, 0};
    int waited;
    do {
      waited = ::poll(&entry, 1, timeout.count() < 0 ? -1 : int(timeout.count()));
    } while (waited < 0 && errno == EINTR);
    return waited > 0;
  }
  int fd_;
};

// ---- Forked children --------------------------------------------------

// A forked child running `body`. The body gets the child's end of the
// channel; its result becomes the child's exit status.
class ChildProcess {
 public:
  using Body = std::function<int(Channel &)>;

  explicit ChildProcess(const Body &body) {
    int ends[2];
    // Close-on-exec: a program the test runs (a server it restarts, which
    // lives on) must not keep a channel open, or its child never ends.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "socketpair failed: " << std::strerror(errno);
      return;
    }
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) runChild(body, ends[0], ends[1]);
    ::close(ends[1]);
    if (pid_ < 0) {
      ADD_FAILURE() << "fork failed: " << std::strerror(errno);
      ::close(ends[0]);
      return;
    }
    parentChannelEnds().insert(ends[0]);
    channel_ = std::make_unique<Channel>(ends[0]);
  }

  // Ends the child as finish() does, unless it has ended already.
  ~ChildProcess() {
    if (pid_ > 0) finish();
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  Channel &channel() { return channel_ ? *channel_ : closed_; }

  // Kills the child with SIGKILL and reaps it. Messages it sent before
  // stay readable on the channel, then it reports kEnded. Result: its exit
  // status, or 128 + the signal that ended it (128 + SIGKILL unless it had
  // ended before).
  int kill() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    reap();
    return status_;
  }

  // Closes the channel (which tells a waiting child to end), waits up to
  // `grace` for the child and kills it after that. Result: its exit status,
  // or 128 + the signal that ended it.
  int finish(Milliseconds grace = kReplyTimeout) {
    if (pid_ <= 0) return status_;
    channel().close();
    for (auto end = std::chrono::steady_clock::now() + grace;
         std::chrono::steady_clock::now() < end;) {
      if (reaped(WNOHANG)) return status_;
      std::this_thread::sleep_for(Milliseconds{5});
    }
    ADD_FAILURE() << "child " << pid_ << " did not end; killed";
    kill();
    return status_;
  }

 private:
  // In the child: lets go of every other child's channel and of the
  // parent's end of its own, runs the body, and ends the process.
  [[noreturn]] static void runChild(const Body &body, int parentEnd, int childEnd) {
    for (int fd : parentChannelEnds()) ::close(fd);
    ::close(parentEnd);
    int status = 3;
    try {
      Channel channel(childEnd);
      status = body(channel);
    } catch (...) {
      status = 4;
    }
    ::_exit(status);
  }

  void reap() {
    while (!reaped(0) && errno == EINTR) {
    }
  }

  bool reaped(int options) {
    int raw = 0;
    pid_t got = ::waitpid(pid_, &raw, options);
    if (got != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    pid_ = -1;
    return true;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  std::unique_ptr<Channel> channel_;
  Channel closed_;
};

// Kills `child`, whose engine session is client `client`, at once, as a
// crash would. With the tables on the server, returns once the server has
// ended that session: until then a commit the child had sent before it
// died may still land. Result as ChildProcess::kill.
inline int crashSessionOf(ChildProcess &child, const std::string &client) {
  const int status = child.kill();
  if (!zt::testing::awaitClientGoneFromServer(client))
    ADD_FAILURE() << "the server kept the session of killed " << client;
  return status;
}

// ---- Peers: engine sessions driven by the parent ----------------------

// What a peer keeps between operations.
struct PeerState {
  std::string tableName;
  uint16_t table = 0;   // handle of the open table
  uint16_t buffer = 0;  // its record buffer
  uint16_t lock = 0;    // the record lock taken last
};

// The answer to one operation: the engine's result code, a value the
// operation reports (a count, a handle, a key) and a text (a holder's
// name, or what went wrong where).
struct Reply {
  int16_t code = -1;
  int32_t value = 0;
  char text[160] = {};
};

// Puts `text` into reply.text, cut to fit.
inline void setText(Reply &reply, std::string_view text) {
  std::snprintf(reply.text, sizeof reply.text, "%.*s", int(text.size()), text.data());
}

// A reply for a failed step: its code and the step's name.
inline Reply failed(std::string_view step, int16_t code) {
  Reply reply;
  reply.code = code;
  setText(reply, std::string(step) + " gave " + std::to_string(code));
  return reply;
}

// An operation a peer runs in its own process. It is passed to the child
// as a plain function address, valid there because the child is a fork of
// this same program image (nothing is exec'd).
using PeerOp = Reply (*)(PeerState &, int32_t);

// A child process holding an engine session as `client`, serving the
// operations the parent sends it on table `tableName`.
class Peer {
 public:
  Peer(std::string client, std::string tableName, int16_t shareMode = TE_SHARE_SHARED)
      : client_(std::move(client)),
        child_([&](Channel &channel) { return serve(channel, client_, tableName, shareMode); }) {
    Reply started;
    if (child_.channel().receive(started, kReplyTimeout) != Received::kMessage)
      ADD_FAILURE() << "peer " << client_ << " did not start";
    else if (started.code != 0)
      ADD_FAILURE() << "peer " << client_ << ": te_session_start gave " << started.code;
  }

  // Ends the session and the child; a child that does not end cleanly is a
  // failure (a sanitizer report in it, for example).
  ~Peer() {
    if (killed_) return;
    int status = child_.finish();
    if (status != 0) ADD_FAILURE() << "peer " << client_ << " ended with status " << status;
  }

  // Runs `op` with `arg` in the peer and gives its reply. A peer that does
  // not answer is a failure, and the reply's code is then -1.
  Reply call(PeerOp op, int32_t arg = 0) {
    post(op, arg);
    return awaitReply(kReplyTimeout, true).value_or(Reply{});
  }

  // Sends `op` without waiting; reply() gives its answer.
  void post(PeerOp op, int32_t arg = 0) {
    if (!child_.channel().send(Request{op, arg})) ADD_FAILURE() << "peer " << client_ << " is gone";
  }

  // The answer to the operation posted last, when it comes within
  // `timeout`; nothing when it does not (which is no failure by itself).
  std::optional<Reply> reply(Milliseconds timeout = kReplyTimeout) {
    return awaitReply(timeout, false);
  }

  // Kills the peer's process at once, as a crash would. With the tables on
  // the server, returns once the server has ended the peer's session (a
  // moment after the process died).
  void kill() {
    child_.kill();
    killed_ = true;
    if (!zt::testing::awaitClientGoneFromServer(client_))
      ADD_FAILURE() << "the server kept the session of killed peer " << client_;
  }

 private:
  struct Request {
    PeerOp op;
    int32_t arg;
  };

  // Waits for the next reply. A peer that has ended is a failure; so is
  // one that does not answer in time, when `mustAnswer`.
  std::optional<Reply> awaitReply(Milliseconds timeout, bool mustAnswer) {
    Reply answer;
    Received got = child_.channel().receive(answer, timeout);
    if (got == Received::kMessage) return answer;
    if (got == Received::kEnded) ADD_FAILURE() << "peer " << client_ << " ended unexpectedly";
    if (got == Received::kTimeout && mustAnswer)
      ADD_FAILURE() << "peer " << client_ << " did not answer";
    return std::nullopt;
  }

  // The child's loop: start the session, answer requests until the parent
  // closes the channel, end the session.
  static int serve(Channel &channel, const std::string &client, const std::string &tableName,
                   int16_t shareMode) {
    PeerState state{tableName};
    Reply started;
    started.code = te_session_start(client.c_str(), shareMode);
    channel.send(started);
    Request request;
    while (channel.receive(request, Milliseconds{-1}) == Received::kMessage)
      channel.send(request.op(state, request.arg));
    int16_t ended = started.code == 0 ? te_session_end() : 0;
    return ended == 0 ? 0 : 1;
  }

  std::string client_;
  ChildProcess child_;
  bool killed_ = false;
};

// ---- The test table ---------------------------------------------------

// Every test works on one keyed table: Key (the primary key), Twice (twice
// the key), Label ("key K vC") and Count (how often the record was
// updated). Twice and Label let a reader check that a record is whole.
enum TestTableField : int16_t { kKey = 1, kTwice = 2, kLabel = 3, kCount = 4 };

// The label of the record with key `key` updated `count` times.
inline std::string labelFor(int32_t key, int32_t count) {
  return "key " + std::to_string(key) + " v" + std::to_string(count);
}

// The lock handle value a refused te_record_lock must leave untouched.
inline constexpr uint16_t kUntouchedHandle = 0xBEEF;

namespace ops {

// Creates the test table, keyed on its first field.
inline Reply createTable(PeerState &s, int32_t) {
  static const char *const names[] = {"Key", "Twice", "Label", "Count"};
  static const char *const types[] = {"N", "N", "A40", "N"};
  static const int16_t keyFields[] = {kKey};
  int16_t code = te_table_create(s.tableName.c_str(), 4, names, types);
  if (code != 0) return failed("te_table_create", code);
  code = te_index_add(s.tableName.c_str(), 1, keyFields, TE_INDEX_PRIMARY);
  if (code != 0) return failed("te_index_add", code);
  return Reply{0};
}

// Opens the table in key order, with a record buffer.
inline Reply openTable(PeerState &s, int32_t) {
  int16_t code = te_table_open(s.tableName.c_str(), &s.table, 0, 0);
  if (code != 0) return failed("te_table_open", code);
  code = te_buffer_open(s.table, &s.buffer);
  if (code != 0) return failed("te_buffer_open", code);
  return Reply{0};
}

inline Reply closeTable(PeerState &s, int32_t) {
  return Reply{te_table_close(s.table)};
}

// Adds the record with key `key`, never updated yet.
inline Reply addRecord(PeerState &s, int32_t key) {
  int16_t code = te_buffer_empty(s.buffer);
  if (code == 0) code = te_put_number(s.buffer, kKey, key);
  if (code == 0) code = te_put_number(s.buffer, kTwice, 2.0 * key);
  if (code == 0) code = te_put_alpha(s.buffer, kLabel, labelFor(key, 0).c_str());
  if (code == 0) code = te_put_number(s.buffer, kCount, 0);
  if (code != 0) return failed("filling the record buffer", code);
  return Reply{te_record_add(s.table, s.buffer)};
}

inline Reply recordCount(PeerState &s, int32_t) {
  Reply reply;
  reply.code = te_record_count(s.table, &reply.value);
  return reply;
}

inline Reply gotoNumber(PeerState &s, int32_t n) {
  return Reply{te_goto_number(s.table, n)};
}

inline Reply gotoNext(PeerState &s, int32_t) {
  return Reply{te_goto_next(s.table)};
}

// Makes the record with key `key` current.
inline Reply gotoKey(PeerState &s, int32_t key) {
  int16_t code = te_buffer_empty(s.buffer);
  if (code == 0) code = te_put_number(s.buffer, kKey, key);
  if (code != 0) return failed("filling the record buffer", code);
  return Reply{te_search_key(s.table, s.buffer, 1, TE_SEARCH_FIRST)};
}

// Value: the current record's number.
inline Reply recordNumber(PeerState &s, int32_t) {
  Reply reply;
  reply.code = te_record_number(s.table, &reply.value);
  return reply;
}

// Reads number field `field` of the current record into reply.value.
inline Reply readNumberField(PeerState &s, int16_t field) {
  int16_t code = te_record_get(s.table, s.buffer);
  if (code != 0) return failed("te_record_get", code);
  double value = 0;
  code = te_get_number(s.buffer, field, &value);
  if (code != 0) return failed("te_get_number", code);
  Reply reply{0};
  reply.value = int32_t(value);
  return reply;
}

// Value: the current record's key.
inline Reply readKey(PeerState &s, int32_t) {
  return readNumberField(s, kKey);
}

// Value: the current record's update count.
inline Reply readCount(PeerState &s, int32_t) {
  return readNumberField(s, kCount);
}

// Value: the update count of record number n.
inline Reply countOfRecord(PeerState &s, int32_t n) {
  int16_t code = te_goto_number(s.table, n);
  if (code != 0) return failed("te_goto_number", code);
  return readCount(s, 0);
}

// Updates the current record once: its count goes up by one and its label
// follows. Value: the new count.
inline Reply bumpCurrent(PeerState &s, int32_t) {
  int16_t code = te_record_get(s.table, s.buffer);
  if (code != 0) return failed("te_record_get", code);
  double key = 0, count = 0;
  code = te_get_number(s.buffer, kKey, &key);
  if (code == 0) code = te_get_number(s.buffer, kCount, &count);
  if (code == 0) code = te_put_number(s.buffer, kCount, count + 1);
  if (code == 0)
    code = te_put_alpha(s.buffer, kLabel, labelFor(int32_t(key), int32_t(count + 1)).c_str());
  if (code != 0) return failed("updating the record buffer", code);
  Reply reply{te_record_replace(s.table, s.buffer)};
  if (reply.code != 0) return failed("te_record_replace", reply.code);
  reply.value = int32_t(count + 1);
  return reply;
}

inline Reply deleteCurrent(PeerState &s, int32_t) {
  return Reply{te_record_delete(s.table)};
}

// Locks the current record; value: the handle written (kUntouchedHandle
// when the engine wrote none).
inline Reply lockRecord(PeerState &s, int32_t) {
  uint16_t handle = kUntouchedHandle;
  Reply reply{te_record_lock(s.table, &handle)};
  reply.value = handle;
  if (reply.code == 0) s.lock = handle;
  return reply;
}

// The start of a read that retries a refused lock: asks for the lock of
// the current record, which another process holds (it must be refused
// with 9), then takes the guard lock at once. Code 0 when both went so:
// the caller releases the guard.
inline Reply refusedThenGuard(PeerState &s) {
  Reply refused = lockRecord(s, 0);
  if (refused.code != 9) return failed("te_record_lock of a held record", refused.code);
  int16_t code = te_table_lock(s.table, TE_LOCK_GUARD);
  if (code != 0) return failed("te_table_lock (guard) after the refusal", code);
  return Reply{0};
}

// Asks for the lock of the current record, which another process holds,
// and retries at once as a read that retries a refused lock does: the
// guard lock, the record lock, the guard's release. Code: the retry's
// record lock (the first request must be refused with 9).
inline Reply retryRefusedLock(PeerState &s, int32_t) {
  if (Reply guarded = refusedThenGuard(s); guarded.code != 0) return guarded;
  Reply retried = lockRecord(s, 0);
  int16_t code = te_table_unlock(s.table, TE_LOCK_GUARD);
  if (code != 0) return failed("te_table_unlock (guard) of the retry", code);
  return retried;
}

inline Reply unlockRecord(PeerState &s, int32_t) {
  return Reply{te_record_unlock(s.table, s.lock)};
}

inline Reply tableLock(PeerState &s, int32_t type) {
  return Reply{te_table_lock(s.table, int16_t(type))};
}

inline Reply tableUnlock(PeerState &s, int32_t type) {
  return Reply{te_table_unlock(s.table, int16_t(type))};
}

// Text: the client name te_lock_holder gives.
inline Reply lockHolder(PeerState &, int32_t) {
  Reply reply;
  reply.code = te_lock_holder(int16_t(sizeof reply.text), reply.text);
  return reply;
}

// Value: what te_table_changed says.
inline Reply changed(PeerState &s, int32_t) {
  int16_t flag = -1;
  Reply reply{te_table_changed(s.table, &flag)};
  reply.value = flag;
  return reply;
}

inline Reply refresh(PeerState &s, int32_t) {
  return Reply{te_table_refresh(s.table)};
}

// The update protocol of a multi-user reader-writer: take the guard lock,
// go to record number n, lock it, release the guard, update it (as
// bumpCurrent) and unlock it. Code 9 when another handle holds the
// record's lock (nothing changed, every lock let go: try again); any other
// failure names its step. Value: the record's new count.
inline Reply guardedBump(PeerState &s, int32_t n) {
  int16_t code = te_table_lock(s.table, TE_LOCK_GUARD);
  if (code != 0) return failed("te_table_lock (guard)", code);
  code = te_goto_number(s.table, n);
  uint16_t lock = 0;
  if (code == 0) code = te_record_lock(s.table, &lock);
  int16_t released = te_table_unlock(s.table, TE_LOCK_GUARD);
  if (code == 9) return Reply{9};
  if (code != 0) return failed("going to and locking the record", code);
  Reply reply = released == 0 ? bumpCurrent(s, 0) : failed("te_table_unlock (guard)", released);
  int16_t unlocked = te_record_unlock(s.table, lock);
  if (reply.code == 0 && unlocked != 0) return failed("te_record_unlock", unlocked);
  return reply;
}

// guardedBump of random records 1..Records for `milliseconds`, trying
// again whenever another process has the record locked. Value: the
// updates made; any failure but that one ends the run and is the reply.
template <int32_t Records>
Reply guardedBumpsForAWhile(PeerState &s, int32_t milliseconds) {
  std::mt19937 random{uint32_t(::getpid())};
  std::uniform_int_distribution<int32_t> record(1, Records);
  int32_t updates = 0;
  for (auto end = std::chrono::steady_clock::now() + Milliseconds{milliseconds};
       std::chrono::steady_clock::now() < end;) {
    Reply one = guardedBump(s, record(random));
    if (one.code == 9) continue;
    if (one.code != 0) {
      one.value = updates;
      return one;
    }
    ++updates;
  }
  Reply done{0};
  done.value = updates;
  return done;
}

// Locks every record, keeping the locks. Names the first record refused.
inline Reply lockEveryRecord(PeerState &s, int32_t) {
  int32_t count = 0;
  int16_t code = te_record_count(s.table, &count);
  if (code != 0) return failed("te_record_count", code);
  for (int32_t n = 1; n <= count; ++n) {
    uint16_t lock = 0;
    code = te_goto_number(s.table, n);
    if (code == 0) code = te_record_lock(s.table, &lock);
    if (code != 0) return failed("locking record " + std::to_string(n), code);
  }
  return Reply{0};
}

// Checks that record number n has key n and that every field agrees with
// it (Twice, and the Label for its Count). Names the first bad record.
inline Reply checkEveryRecord(PeerState &s, int32_t) {
  int32_t count = 0;
  int16_t code = te_record_count(s.table, &count);
  if (code != 0) return failed("te_record_count", code);
  for (int32_t n = 1; n <= count; ++n) {
    double key = 0, twice = 0, updates = 0;
    char label[64] = {};
    code = te_goto_number(s.table, n);
    if (code == 0) code = te_record_get(s.table, s.buffer);
    if (code == 0) code = te_get_number(s.buffer, kKey, &key);
    if (code == 0) code = te_get_number(s.buffer, kTwice, &twice);
    if (code == 0) code = te_get_alpha(s.buffer, kLabel, sizeof label, label);
    if (code == 0) code = te_get_number(s.buffer, kCount, &updates);
    if (code != 0) return failed("reading record " + std::to_string(n), code);
    if (key != n || twice != 2.0 * n || labelFor(n, int32_t(updates)) != label) {
      Reply reply{1};
      setText(reply, "record " + std::to_string(n) + " reads key " + std::to_string(key) +
                         ", twice " + std::to_string(twice) + ", label '" + label + "', count " +
                         std::to_string(updates));
      return reply;
    }
  }
  return Reply{0};
}

// Checks that the table is sound (table_integrity.h) before this peer
// takes any lock on it: code 1 and the findings when it is not.
inline Reply checkIntegrity(PeerState &s, int32_t) {
  const std::string verdict = zt::testing::tableIntegrity(s.tableName);
  Reply reply{int16_t(verdict == "ok" ? 0 : 1)};
  setText(reply, verdict);
  return reply;
}

// Value: the sum of every record's count.
inline Reply sumOfCounts(PeerState &s, int32_t) {
  int32_t count = 0;
  int16_t code = te_record_count(s.table, &count);
  if (code != 0) return failed("te_record_count", code);
  Reply sum{0};
  for (int32_t n = 1; n <= count; ++n) {
    Reply one = countOfRecord(s, n);
    if (one.code != 0) return one;
    sum.value += one.value;
  }
  return sum;
}

}  // namespace ops

// alice and bob, each with the table open, run guardedBumpsForAWhile on
// records 1..Records for `runTime` at the same time: neither deadlocks or
// fails, both make updates, the counts add up to the updates made, and
// every record is whole.
template <int32_t Records>
void expectGuardedUpdatersLoseNoUpdate(Peer &alice, Peer &bob, Milliseconds runTime) {
  alice.post(ops::guardedBumpsForAWhile<Records>, int32_t(runTime.count()));
  bob.post(ops::guardedBumpsForAWhile<Records>, int32_t(runTime.count()));
  std::optional<Reply> byAlice = alice.reply(), byBob = bob.reply();
  ASSERT_TRUE(byAlice && byBob) << "deadlocked";
  EXPECT_EQ(byAlice->code, 0) << "alice: " << byAlice->text;
  EXPECT_EQ(byBob->code, 0) << "bob: " << byBob->text;
  EXPECT_GT(byAlice->value, 0);
  EXPECT_GT(byBob->value, 0);

  Reply sum = alice.call(ops::sumOfCounts);
  ASSERT_EQ(sum.code, 0) << sum.text;
  EXPECT_EQ(sum.value, byAlice->value + byBob->value) << "updates were lost";
  EXPECT_EQ(alice.call(ops::checkEveryRecord).code, 0);
}

// A fixture with a temporary folder of its own; the test table is
// table() in it.
class EngineProcessTest : public ::testing::Test {
 protected:
  const std::string &table() const { return table_; }

  // Creates the test table with a record for each of `keys`, through a
  // session of its own that has ended when this returns.
  void createTable(std::initializer_list<int32_t> keys) {
    Peer setup("setup", table_);
    Reply created = setup.call(ops::createTable);
    ASSERT_EQ(created.code, 0) << created.text;
    ASSERT_EQ(setup.call(ops::openTable).code, 0);
    for (int32_t key : keys) ASSERT_EQ(setup.call(ops::addRecord, key).code, 0) << "key " << key;
  }

 private:
  zt::testing::TempDir dir_;
  std::string table_ = dir_.file("people");
};

}  // namespace engine_test
