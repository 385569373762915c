// server_lock_rules_test.cc: which locks on the server stand in the way of
// which requests, between two sessions and between two handles of one
// session, and the locks a handle's own locks never stop.
#include <thread>

#include "server_lock_fixture.h"

namespace server_lock_test {
namespace {

// Plays pairs of a held lock and a request against the test server, with all the sessions in this
// one process. The hold function takes the first Step of a pair and keeps it, while request asks
// for the second and gives back whatever it was granted. Three tests replay the same pairs with
// the asker in another session, in another handle of the holder's session, and in the holding
// handle itself, and call releaseHandle between pairs so that none leaks into the next. The later
// tests cover what pairs cannot express: counts, releases, deletions, writes under way, requests
// held back and the listing of locks.
constexpr int64_t kRecord = 7, kOtherRecord = 8;
// A request refused with 119 first waits out its lock wait, so this bounds what each such pair
// costs. Given alone to waitsOf it leaves the busy wait at 10000 ms.
constexpr Milliseconds kShortWait{100};

// A lock one handle holds, or a request another makes.
enum class What { Table, Record, Read, Write };
// The meaning of arg follows what, and a read ignores it. It is 64 bits wide for record numbers
// and is narrowed to int when it is a table lock type.
struct Step {
  What what;
  int64_t arg;  // table lock type, or record
};
Step table(int type) {
  return {What::Table, type};
}
Step record(int64_t id) {
  return {What::Record, id};
}
constexpr Step kRead{What::Read, 0};
Step writeOf(int64_t id) {
  return {What::Write, id};
}

// Names the step in the SCOPED_TRACE text, so that a failure inside a loop over kCases tells which
// pair it came from.
std::string describe(const Step &step) {
  switch (step.what) {
    case What::Table:
      return "table lock " + std::to_string(step.arg);
    case What::Record:
      return "record lock on " + std::to_string(step.arg);
    case What::Read:
      return "read";
    default:
      return "write of " + std::to_string(step.arg);
  }
}

// Takes only table and record steps: a read or write step would fall through to a record lock on
// its arg. The lock stays until the test releases the handle.
int16_t hold(LockClient &client, int64_t handle, const Step &step) {
  return step.what == What::Table ? client.locks.lockTable(handle, int(step.arg))
                                  : client.locks.lockRecord(handle, step.arg);
}

// Makes request `step` through `handle` and undoes what it got.
int16_t request(LockClient &client, int64_t handle, const Step &step) {
  te::ServerLocks &locks = client.locks;
  switch (step.what) {
    case What::Table: {
      int16_t code = locks.lockTable(handle, int(step.arg));
      // Only a granted lock is given back, as unlocking after a refusal would return an error of
      // its own. With a lock of the same type already held by the handle, this takes the count
      // from 2 back to 1.
      if (code == 0) {
        EXPECT_EQ(locks.unlockTable(handle, int(step.arg)), 0);
      }
      return code;
    }
    case What::Record: {
      int16_t code = locks.lockRecord(handle, step.arg);
      if (code == 0) {
        EXPECT_EQ(locks.unlockRecord(handle, step.arg), 0);
      }
      return code;
    }
    case What::Read: {
      // Reads and writes ask inside a transaction, and the ROLLBACK ends it whether they were
      // granted or refused, so the session is ready for the next BEGIN.
      client.session.run("BEGIN");
      int16_t code = locks.beginRead(handle);
      client.session.run("ROLLBACK");
      return code;
    }
    default: {
      client.session.run("BEGIN");
      int16_t code = locks.beginWrite(handle);
      // A write can be refused at two points: beginWrite meets the table locks, changeRecord the
      // lock on the record. With record 7 locked, a write of 7 passes the first and gets 9 from
      // the second, while a write of 8 passes both.
      if (code == 0) code = locks.changeRecord(handle, step.arg);
      client.session.run("ROLLBACK");
      return code;
    }
  }
}

// The expected code holds when somebody else asks; the test of a handle's own locks uses the same
// pairs but expects 0 throughout.
struct Case {
  Step held;
  Step asked;
  int16_t expected;
};

// Result 119 means a table lock is on one side of the clash, and 9 that a record lock stopped a
// record request. Between two locks the table is symmetric: write against guard is 119 both ways,
// write against prevent-full 0 both ways. Writes asked against table locks use kOtherRecord, and
// the held side is always a table or record lock, as hold requires.
const Case kCases[] = {
    {table(TE_LOCK_FULL), table(TE_LOCK_FULL), 119},
    {table(TE_LOCK_FULL), table(TE_LOCK_WRITE), 119},
    {table(TE_LOCK_FULL), table(TE_LOCK_GUARD), 119},
    {table(TE_LOCK_FULL), table(TE_LOCK_PREVENT_FULL), 119},
    {table(TE_LOCK_FULL), record(kRecord), 119},
    {table(TE_LOCK_FULL), kRead, 119},
    {table(TE_LOCK_FULL), writeOf(kOtherRecord), 119},
    {table(TE_LOCK_WRITE), table(TE_LOCK_FULL), 119},
    {table(TE_LOCK_WRITE), table(TE_LOCK_WRITE), 119},
    {table(TE_LOCK_WRITE), table(TE_LOCK_GUARD), 119},
    {table(TE_LOCK_WRITE), table(TE_LOCK_PREVENT_FULL), 0},
    {table(TE_LOCK_WRITE), record(kRecord), 119},
    {table(TE_LOCK_WRITE), kRead, 0},
    {table(TE_LOCK_WRITE), writeOf(kOtherRecord), 119},
    {table(TE_LOCK_GUARD), table(TE_LOCK_FULL), 119},
    {table(TE_LOCK_GUARD), table(TE_LOCK_WRITE), 119},
    {table(TE_LOCK_GUARD), table(TE_LOCK_GUARD), 0},
    {table(TE_LOCK_GUARD), table(TE_LOCK_PREVENT_FULL), 0},
    {table(TE_LOCK_GUARD), record(kRecord), 0},
    {table(TE_LOCK_GUARD), kRead, 0},
    {table(TE_LOCK_GUARD), writeOf(kOtherRecord), 119},
    {table(TE_LOCK_PREVENT_FULL), table(TE_LOCK_FULL), 119},
    {table(TE_LOCK_PREVENT_FULL), table(TE_LOCK_WRITE), 0},
    {table(TE_LOCK_PREVENT_FULL), table(TE_LOCK_GUARD), 0},
    {table(TE_LOCK_PREVENT_FULL), table(TE_LOCK_PREVENT_FULL), 0},
    {table(TE_LOCK_PREVENT_FULL), record(kRecord), 0},
    {table(TE_LOCK_PREVENT_FULL), writeOf(kOtherRecord), 0},
    {record(kRecord), table(TE_LOCK_FULL), 119},
    {record(kRecord), table(TE_LOCK_WRITE), 119},
    {record(kRecord), table(TE_LOCK_GUARD), 0},
    {record(kRecord), table(TE_LOCK_PREVENT_FULL), 0},
    {record(kRecord), record(kRecord), 9},
    {record(kRecord), record(kOtherRecord), 0},
    {record(kRecord), kRead, 0},
    {record(kRecord), writeOf(kRecord), 9},
    {record(kRecord), writeOf(kOtherRecord), 0},
};

using ServerLockRules = ServerLockTest<>;

// Both clients use handle 1, which shows that handle numbers belong to a session: the same number
// in another session is still a stranger.
TEST_F(ServerLockRules, AnotherSessionsLocksStandInTheWayAndAreNamed) {
  LockClient holder("holding client", table_, waitsOf(kShortWait));
  LockClient asker("asking client", table_, waitsOf(kShortWait));
  for (const Case &c : kCases) {
    SCOPED_TRACE(describe(c.held) + " held, " + describe(c.asked) + " asked");
    ASSERT_EQ(hold(holder, 1, c.held), 0);
    EXPECT_EQ(request(asker, 1, c.asked), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(asker.locks.holder(), "holding client");
    }
    holder.locks.releaseHandle(1);
    // Once released, nothing is in the way any more.
    EXPECT_EQ(request(asker, 1, c.asked), 0);
  }
}

// Handle 2 of the holding session asks first, then a second session. Since the lock in the way
// belongs to the asker's own session, holder() gives back the client's own name.
TEST_F(ServerLockRules, AnotherHandleOfTheSameSessionStandsInTheWayAsAnotherSessionWould) {
  LockClient client("one client", table_, waitsOf(kShortWait));
  LockClient other("other client", table_, waitsOf(kShortWait));
  for (const Case &c : kCases) {
    SCOPED_TRACE(describe(c.held) + " held, " + describe(c.asked) + " asked");
    ASSERT_EQ(hold(client, 1, c.held), 0);
    EXPECT_EQ(request(client, 2, c.asked), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(client.locks.holder(), "one client");
    }
    // The session's locks keep other sessions out as well.
    if (c.expected != 0) {
      EXPECT_EQ(request(other, 1, c.asked), c.expected);
    }
    client.locks.releaseHandle(1);
    EXPECT_EQ(request(client, 2, c.asked), 0);
    EXPECT_EQ(request(other, 1, c.asked), 0);
  }
}

// Covers pairs that would clash between strangers, such as a full lock asked over a write lock.
// The releaseHandle at the end clears what is left, whatever request has already given back.
TEST_F(ServerLockRules, AHandlesOwnLocksNeverStopIt) {
  LockClient client("one client", table_, waitsOf(kShortWait));
  for (const Case &c : kCases) {
    SCOPED_TRACE(describe(c.held) + " held, " + describe(c.asked) + " asked by the same handle");
    ASSERT_EQ(hold(client, 1, c.held), 0);
    EXPECT_EQ(request(client, 1, c.asked), 0);
    client.locks.releaseHandle(1);
  }
}

TEST_F(ServerLockRules, TableLocksAreCountedPerHandleAndType) {
  LockClient client("counting client", table_, waitsOf(kShortWait));
  LockClient other("other client", table_, waitsOf(kShortWait));
  ASSERT_EQ(client.locks.lockTable(1, TE_LOCK_WRITE), 0);
  ASSERT_EQ(client.locks.lockTable(1, TE_LOCK_WRITE), 0);
  EXPECT_EQ(client.locks.unlockTable(1, TE_LOCK_WRITE), 0);
  // Two locks less one unlock leave a count of 1, which still keeps a guard out.
  EXPECT_EQ(other.locks.lockTable(1, TE_LOCK_GUARD), 119) << "one count is still held";
  EXPECT_EQ(client.locks.unlockTable(1, TE_LOCK_WRITE), 0);
  // The count is already 0, so a third unlock is an error and does not go below it.
  EXPECT_EQ(client.locks.unlockTable(1, TE_LOCK_WRITE), 109);
  EXPECT_EQ(other.locks.lockTable(1, TE_LOCK_GUARD), 0);
  // Types 0 and 5 are out of range and give 106, even on unlocking, where a valid type that is not
  // held gives 109. A record that is not locked gives 110.
  EXPECT_EQ(client.locks.lockTable(1, 0), 106);
  EXPECT_EQ(client.locks.unlockTable(1, 5), 106);
  EXPECT_EQ(client.locks.unlockRecord(1, kRecord), 110);
}

TEST_F(ServerLockRules, AHandlesReleaseEndsAllItsLocksAndNoOtherHandles) {
  LockClient client("releasing client", table_, waitsOf(kShortWait));
  LockClient other("other client", table_, waitsOf(kShortWait));
  ASSERT_EQ(client.locks.lockTable(1, TE_LOCK_PREVENT_FULL), 0);
  ASSERT_EQ(client.locks.lockRecord(1, kRecord), 0);
  ASSERT_EQ(client.locks.lockRecord(2, kOtherRecord), 0);
  client.locks.releaseHandle(1);
  EXPECT_EQ(other.locks.lockRecord(1, kRecord), 0);
  EXPECT_EQ(other.locks.lockRecord(1, kOtherRecord), 9) << "handle 2 keeps its lock";
  // Two record locks stand in the way here: handle 2 of the first client on record 8, and this
  // session's own handle 1 on record 7, taken just above.
  EXPECT_EQ(other.locks.lockTable(2, TE_LOCK_FULL), 119);
  client.locks.releaseAll();
  // Asks for the record and not for the full lock, which this session's own handle 1 would still
  // stop.
  EXPECT_EQ(other.locks.lockRecord(1, kOtherRecord), 0);
}

TEST_F(ServerLockRules, ASessionsEndReleasesEverything) {
  auto client = std::make_unique<LockClient>("leaving client", table_, waitsOf(kShortWait));
  LockClient other("other client", table_, waitsOf(kShortWait));
  ASSERT_EQ(client->locks.lockTable(1, TE_LOCK_PREVENT_FULL), 0);
  ASSERT_EQ(client->locks.lockRecord(2, kRecord), 0);
  // Destroys the locks and then the session, the reverse of their order in LockClient, and the
  // connection ends with it. No handle is released by name beforehand.
  client.reset();
  EXPECT_EQ(other.locks.lockTable(1, TE_LOCK_FULL), 0);
  // The server drops an ended session's locks one after another as its
  // process exits, so the full lock may be granted while the record lock
  // is still being let go: the listing must come down to the one lock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (other.locks.locksAsTheyStand().size() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The one lock left is the full lock just granted to the other client.
  EXPECT_EQ(other.locks.locksAsTheyStand().size(), 1u)
      << "the ended session's locks are still listed";
}

TEST_F(ServerLockRules, ADeletingWriteEndsTheRecordsLocksWhenItCommits) {
  LockClient client("deleting client", table_, waitsOf(kShortWait));
  LockClient other("other client", table_, waitsOf(kShortWait));
  ASSERT_EQ(client.locks.lockRecord(1, kRecord), 0);
  // The rollback has to come first: the record lock is taken once, before the loop, and must
  // outlive the first pass for the second to end it.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    client.session.run("BEGIN");
    ASSERT_EQ(client.locks.beginWrite(1), 0);
    ASSERT_EQ(client.locks.changeRecord(1, kRecord), 0);
    client.locks.noteDeleted(kRecord);
    client.session.run(commit ? "COMMIT" : "ROLLBACK");
    // noteDeleted only marks the record; the flag given here decides. With false the handle keeps
    // its lock and the other client gets 9; with true the lock is gone and the other client gets
    // it.
    client.locks.endWrite(commit);
    EXPECT_EQ(client.locks.holdsRecord(1, kRecord), !commit);
    EXPECT_EQ(other.locks.lockRecord(1, kRecord), commit ? 0 : 9);
  }
}

TEST_F(ServerLockRules, AWriteUnderWayOnARecordKeepsItsLockWaitingUntilItEnds) {
  // The busy wait is shortened too, because the refusal expected below is 118, which comes only
  // when that wait has run out.
  LockClient writer("writing client", table_, waitsOf(kShortWait, kShortWait));
  LockClient other("other client", table_, waitsOf(kShortWait, kShortWait));
  writer.session.run("BEGIN");
  ASSERT_EQ(writer.locks.beginWrite(1), 0);
  ASSERT_EQ(writer.locks.changeRecord(1, kRecord), 0);
  EXPECT_EQ(other.locks.lockRecord(1, kRecord), 118) << "granted before the write committed";
  EXPECT_EQ(other.locks.lockRecord(1, kOtherRecord), 0);
  writer.session.run("COMMIT");
  // The COMMIT alone lets the record go on the server, before any endWrite.
  EXPECT_EQ(other.locks.lockRecord(1, kRecord), 0);
}

// A write's lock requests held back for its first statement: refused,
// they fail that statement (or the commit) with the refusal's result and
// holder, and the server runs nothing the write sent after them.
TEST_F(ServerLockRules, ARefusedWriteRequestStopsWhatTheWriteSentAfterIt) {
  LockClient holder("holding client", table_, waitsOf(kShortWait, kShortWait));
  LockClient writer("writing client", table_, waitsOf(kShortWait, kShortWait));
  // A sequence is not rolled back: it shows whether a statement ran.
  writer.session.run("CREATE TEMPORARY SEQUENCE te_ran_after_refusal");
  struct Case {
    const char *what;
    int lockType;        // held by the holder: 0 for a record lock on kRecord
    bool changesRecord;  // the write changes kRecord
    bool answerFirst;    // a statement with an answer follows
    int16_t code;
  };
  const Case cases[] = {
      {"a write lock, then the commit", TE_LOCK_WRITE, false, false, 119},
      {"a write lock, then a statement", TE_LOCK_WRITE, false, true, 119},
      {"a locked record, then the commit", 0, true, false, 9},
      {"a locked record, then a statement", 0, true, true, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(
        c.lockType ? holder.locks.lockTable(1, c.lockType) : holder.locks.lockRecord(1, kRecord),
        0);
    te::TableDatabase &db = writer.session.db();
    // Stays 0 if nothing is thrown, which then fails the comparison with the expected code.
    int16_t code = 0;
    try {
      te::Transaction write(db, te::TxKind::Write);
      // Returns 0 although the holder's lock is in the way, because the request has not been
      // answered yet; the refusal arrives later as an SqlError.
      ASSERT_EQ(writer.locks.beginWriteLater(1), 0);
      if (c.changesRecord) {
        ASSERT_EQ(writer.locks.changeRecordLater(1, kRecord), 0);
      }
      te::Query(db, "SELECT nextval('te_ran_after_refusal')").runLater();
      // A statement that needs an answer brings the refusal out here; without it, the commit below
      // does.
      if (c.answerFirst) te::Query(db, "SELECT 1").run();
      write.commit();
    } catch (const te::SqlError &failure) {
      // Tells a lock refusal from any other SQL failure, which would end the test with its
      // message. The Transaction has already been destroyed by the time this handler runs.
      ASSERT_TRUE(failure.lockRefusal()) << failure.what();
      // Turns the exception into a result code and records the holder, which the check of holder()
      // below reads.
      code = writer.locks.noteRefusal(failure);
    }
    writer.locks.endWrite(false);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(writer.locks.holder(), "holding client");
    // is_called is false on a new sequence and turns true with the first nextval, so 0 proves that
    // the queued nextval never ran. The sequence serves all four cases, so a run in one would show
    // in those after it.
    te::Query ran(db, "SELECT is_called FROM te_ran_after_refusal");
    ASSERT_TRUE(ran.next());
    EXPECT_EQ(ran.integer(0), 0) << "a statement after the refused request ran";
    holder.locks.releaseHandle(1);
  }
}

TEST_F(ServerLockRules, ReportsNameEveryHoldersClientAndLock) {
  LockClient first("first client", table_, waitsOf(kShortWait));
  LockClient second("second client", table_, waitsOf(kShortWait));
  ASSERT_EQ(first.locks.lockTable(1, TE_LOCK_PREVENT_FULL), 0);
  ASSERT_EQ(second.locks.lockRecord(1, kRecord), 0);
  std::vector<te::ServerHeldLock> locks = first.locks.locksAsTheyStand();
  // Must stop the test on a wrong size, since the checks below index the list. They expect the
  // table lock before the record lock, which is also the order they were taken in.
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_FALSE(locks[0].recordLock);
  EXPECT_EQ(locks[0].type, TE_LOCK_PREVENT_FULL);
  EXPECT_EQ(locks[0].client, "first client");
  // The token ties a listed lock to the session that entered itself with it, apart from the
  // client's name.
  EXPECT_EQ(locks[0].token, first.session.token());
  EXPECT_TRUE(locks[1].recordLock);
  EXPECT_EQ(locks[1].record, kRecord);
  EXPECT_EQ(locks[1].client, "second client");
}

}  // namespace
}  // namespace server_lock_test
