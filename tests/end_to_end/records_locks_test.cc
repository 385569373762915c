// records_locks_test.cc: the typical request between two users in two
// processes on the real engine: one holds a record lock, the other is
// refused reading it with a lock, writing it and deleting it, with the
// holder's name, and succeeds once the lock is released or its holder is
// killed.
#include <signal.h>
#include <sys/wait.h>

#include "other_user.h"
#include "records_support.h"
#include "server_sessions.h"

namespace zt::testing {
namespace {

const Person kFirst{1, "First", 1, 1, 2001, 1, "first notes", "F"};
const Person kSecond{2, "Second", 2, 2, 2002, 2, "second notes", "S"};

// Replies of the holder process.
constexpr char kLocked = 'L';
constexpr char kUnlocked = 'U';
constexpr char kFailed = 'F';
// Commands to it.
constexpr char kUnlock = 'u';
constexpr char kQuit = 'q';

// A second user in a process of its own. The child starts its own
// session as HOLDER, opens PEOPLE, reads the first record with a lock and
// replies kLocked; then it serves kUnlock (PDXRECUNLOCK) and kQuit.
class Holder {
 public:
  explicit Holder(DbDefinition *definition)
      : user_([definition](int commands, int replies) {
          return serve(definition, commands, replies);
        }) {}
  // Tells the holder to quit; a holder that does not end with status 0
  // is a failure.
  ~Holder() {
    if (!killed_) {
      send(kQuit);
      EXPECT_EQ(user_.finish(), 0) << "the holder failed";
    }
  }

  // The child's next reply (kFailed when it ended).
  char reply() { return user_.reply(kFailed); }
  void send(char command) { user_.send(command); }
  // Kills the holder without letting it release anything, and returns
  // once its locks are gone: at once for table files, when the server has
  // ended its session for tables on a server (a moment after the socket
  // closed). A holder that had ended before is a failure.
  void kill() {
    killed_ = true;
    const int status = user_.kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the holder ended before it was killed: wait status " << status;
    EXPECT_TRUE(awaitClientGoneFromServer("HOLDER"))
        << "the server kept the killed holder's session";
  }

 private:
  static int serve(DbDefinition *definition, int commands, int replies) {
    DbTable table{};
    std::strcpy(table.name, "PEOPLE");
    table.openMode = 2;
    Image record(recordLayout(definition->fieldTypes, definition->fieldCount));
    const bool locked = startPeopleSession("HOLDER") == nullptr &&
                        PDXOPEN(&table, definition, 0) == nullptr &&
                        PDXREAD(&table, PDX_FIRST, record.data(), PDX_READ_LOCK, 0) == nullptr;
    OtherUser::answer(replies, locked ? kLocked : kFailed);
    for (char command; (command = OtherUser::awaitCommand(commands)) != 0 && command != kQuit;) {
      if (command == kUnlock)
        OtherUser::answer(replies, PDXRECUNLOCK(&table) == nullptr ? kUnlocked : kFailed);
    }
    const bool closed = PDXCLOSE(&table) == nullptr;
    return PDXSTOP() == nullptr && closed ? 0 : 1;
  }

  OtherUser user_;
  bool killed_ = false;
};

// PEOPLE with two records, made in a session that has ended before the
// holder is forked; then the session of OTHER in this process.
class TwoUsersTest : public PeopleTest {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    add(kFirst);
    add(kSecond);
    closeAndStop();
  }
  void startOther() {
    ASSERT_EQ(startPeopleSession("OTHER"), nullptr);
    open(2);
  }
  // Every way to the locked record is refused with the holder's name.
  void expectRefused() {
    const char *locked = "PDX:'PEOPLE': Record is locked by HOLDER";
    Image record = image();
    EXPECT_STREQ(PDXREAD(&table_, PDX_FIRST, record.data(), PDX_READ_LOCK, 0), locked);
    EXPECT_STREQ(PDXNETERROR(), "HOLDER");
    ASSERT_EQ(PDXREAD(&table_, PDX_FIRST, record.data(), 0, 0), nullptr);  // reading is free
    record.setText(kName, "Changed");
    EXPECT_STREQ(PDXWRITE(&table_, table_.recordNumber, record.data()), locked);
    EXPECT_STREQ(PDXDELETE(&table_, 1), locked);
    EXPECT_EQ(PDXNOERROR(), 9);
  }
  // Now the record is free: locked read, locked update, delete.
  void expectFree() {
    Image record = image();
    ASSERT_EQ(PDXREAD(&table_, PDX_FIRST, record.data(), PDX_READ_LOCK, 0), nullptr);
    EXPECT_EQ(int32_t{table_.recordNumber}, PDX_LOCKED_RECORD);
    record.setText(kName, "Changed");
    ASSERT_EQ(PDXWRITE(&table_, 0, record.data()), nullptr);
    Image again = image();
    ASSERT_EQ(PDXREAD(&table_, PDX_FIRST, again.data(), 0, 0), nullptr);
    EXPECT_EQ(again.text(kName), "Changed");
    ASSERT_EQ(PDXDELETE(&table_, 1), nullptr);
    ASSERT_EQ(PDXREAD(&table_, PDX_FIRST, again.data(), 0, 0), nullptr);
    EXPECT_EQ(again.text(kName), kSecond.name);
  }
};

TEST_F(TwoUsersTest, LockedRecordIsFreeOnceReleased) {
  Holder holder(&people_.definition);
  ASSERT_EQ(holder.reply(), kLocked);
  startOther();
  expectRefused();
  holder.send(kUnlock);
  ASSERT_EQ(holder.reply(), kUnlocked);
  expectFree();
}

TEST_F(TwoUsersTest, LockedRecordIsFreeOnceItsHolderIsKilled) {
  Holder holder(&people_.definition);
  ASSERT_EQ(holder.reply(), kLocked);
  startOther();
  expectRefused();
  holder.kill();
  expectFree();
}

}  // namespace
}  // namespace zt::testing
