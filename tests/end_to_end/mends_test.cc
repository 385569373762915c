// mends_test.cc: five paths where following the steps literally lost the
// caller's data, on the real engine: a refused write keeps the caller's
// memo texts; a failed delete gives up the lock it placed itself; a record
// read without its memo texts and written back keeps its memos; the
// longest memo text written is the longest one read whole; a second table
// lock replaces the first. And a session password setting too long for
// the engine is refused before anything is started.

#include <cstdlib>

#include "database_pointer.h"
#include "other_user.h"
#include "records_support.h"
#include "zamshare.h"

namespace zt::testing {
namespace {

const Person kAda{10, "Ada", 10, 12, 1815, 1.5, "Wrote the first program.", "AL"};
const Person kBob{20, "Bob", 1, 2, 1970, 2.5, std::string(100, 'b'), "B"};
const Person kCyd{30, "Cyd", 8, 3, 1922, 3.5, "Danced.", "C"};

// PEOPLE with Ada, Bob and Cyd (in key order).
class MendsTest : public PeopleTest {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    for (const Person &person : {kAda, kBob, kCyd}) add(person);
  }
  // Closes PEOPLE and ends the session, so that another user can be
  // forked; reopen() comes back as USER1.
  void pause() { closeAndStop(); }
  void reopen() {
    ASSERT_EQ(startPeopleSession("USER1"), nullptr);
    open(2);
  }
  // The names of the records, in key order.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    Image record = image();
    for (const char *read = PDXREAD(&table_, PDX_FIRST, record.data(), 0, 0); !read;
         read = PDXREAD(&table_, PDX_NEXT, record.data(), 0, 0))
      found.push_back(record.text(kName));
    return found;
  }
  // The whole memo text of the record with key `id`.
  std::string notesOf(int16_t id) {
    Image key = image(), record = image();
    key.setShort(kId, id);
    const char *read =
        PDXIDXREAD(&table_, 1, key.data(), record.data(), PDX_FIRST, PDX_READ_MEMOS, 0);
    EXPECT_EQ(read, nullptr);
    if (read || !record.memo(kNotes)) return "<none>";
    std::string notes = record.memo(kNotes);
    EXPECT_EQ(PDXFREE(&table_), nullptr);
    return notes;
  }
};

// The other user opens PEOPLE and holds the guard lock (table lock 3)
// until told to quit.
int holdGuardLock(int commands, int replies) {
  DbTable table{};
  PeopleDefinition people;
  std::strcpy(table.name, "PEOPLE");
  table.openMode = 2;
  const bool held = startPeopleSession("USER2") == nullptr &&
                    PDXOPEN(&table, &people.definition, 0) == nullptr &&
                    PDXLOCK(&table, 3) == nullptr;
  OtherUser::answer(replies, held ? 'L' : 'F');
  OtherUser::awaitCommand(commands);
  const bool closed = PDXCLOSE(&table) == nullptr;
  return held && PDXSTOP() == nullptr && closed ? 0 : 1;
}

// A write refused for a duplicate key, and one refused because another
// user holds the guard lock, leave the memo text the caller's (pointer and
// text as they were); writing the same image again stores the text.
TEST_F(MendsTest, RefusedWriteKeepsTheCallersMemoText) {
  Image duplicate = imageOf(kAda);
  char *text = duplicate.memo(kNotes);
  EXPECT_STREQ(PDXWRITE(&table_, PDX_NEW_RECORD, duplicate.data()), "PDX:'PEOPLE': Key violation");
  EXPECT_EQ(duplicate.memo(kNotes), text);
  EXPECT_STREQ(text, kAda.notes.c_str());
  EXPECT_TRUE(releaseIfLive(text));
  duplicate.setMemo(kNotes, nullptr);

  pause();
  ::setenv("TABENGINE_LOCK_WAIT_MS", "100", 1);
  {
    OtherUser other(holdGuardLock);
    ASSERT_EQ(other.reply(), 'L');
    reopen();
    const Person dan{40, "Dan", 1, 1, 1990, 4.5, "notes that must survive", "D"};
    Image record = imageOf(dan);
    char *notes = record.memo(kNotes);
    EXPECT_STREQ(PDXWRITE(&table_, PDX_NEW_RECORD, record.data()),
                 "PDX:'PEOPLE': Table is locked by USER2");
    EXPECT_EQ(record.memo(kNotes), notes);
    EXPECT_STREQ(notes, dan.notes.c_str());
    other.send('q');
    EXPECT_EQ(other.finish(), 0);
    ASSERT_EQ(PDXWRITE(&table_, PDX_NEW_RECORD, record.data()), nullptr);  // the retry
    EXPECT_EQ(record.memo(kNotes), nullptr);
    EXPECT_FALSE(releaseIfLive(notes)) << "the stored text is released";
    EXPECT_EQ(notesOf(dan.id), dan.notes);
  }
  ::unsetenv("TABENGINE_LOCK_WAIT_MS");
}

// The delete of Bob meets another user's guard lock and fails; the lock it
// placed on Bob is given up, so the next new record is a new record and
// Bob is still there.
TEST_F(MendsTest, FailedDeleteReleasesTheLockItPlaced) {
  pause();
  ::setenv("TABENGINE_LOCK_WAIT_MS", "100", 1);
  {
    OtherUser other(holdGuardLock);
    ASSERT_EQ(other.reply(), 'L');
    // The delete locks Bob under a guard lock of its own (shared with the
    // other user's), then meets the other user's guard lock when it
    // deletes.
    reopen();
    EXPECT_STREQ(PDXDELETE(&table_, 2), "PDX:'PEOPLE': Table is locked by USER2");
    EXPECT_EQ(table_.databasePointer->recordLock, 0);
    other.send('q');
    EXPECT_EQ(other.finish(), 0);
    const Person dan{40, "Dan", 1, 1, 1990, 4.5, "new", "D"};
    Image record = imageOf(dan);
    ASSERT_EQ(PDXWRITE(&table_, PDX_NEW_RECORD, record.data()), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Ada", "Bob", "Cyd", "Dan"}));
  }
  ::unsetenv("TABENGINE_LOCK_WAIT_MS");
}

// A lock the caller held before the delete stays held when the delete
// fails: the caller still owns it and can release it.
TEST_F(MendsTest, FailedDeleteKeepsTheCallersLock) {
  Image record = image();
  ASSERT_EQ(PDXREAD(&table_, 2, record.data(), PDX_READ_LOCK, 0), nullptr);
  const uint16_t held = table_.databasePointer->recordLock;
  ASSERT_NE(held, 0);
  char notABlock[2] = "x";  // PDXFREE cannot release it: the delete fails
  record.setMemo(kNotes, notABlock);
  table_.databasePointer->memoRecord = record.data();
  EXPECT_STREQ(PDXDELETE(&table_, 2), "Free BLOB Memory Error");
  EXPECT_EQ(table_.databasePointer->recordLock, held);
  record.setMemo(kNotes, nullptr);
  EXPECT_EQ(PDXRECUNLOCK(&table_), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"Ada", "Bob", "Cyd"}));
}

// The typical request: a locked read without full memo texts, a changed
// field, a write; and a write by number after an inline read. The memos
// stay; a memo set to an empty text still clears it.
TEST_F(MendsTest, RecordReadInlineAndWrittenBackKeepsItsMemos) {
  Image record = image();
  ASSERT_EQ(PDXREAD(&table_, 2, record.data(), PDX_READ_LOCK, 0), nullptr);
  record.setText(kName, "Robert");
  ASSERT_EQ(PDXWRITE(&table_, 0, record.data()), nullptr);
  EXPECT_EQ(notesOf(kBob.id), kBob.notes);

  ASSERT_EQ(PDXREAD(&table_, 1, record.data(), 0, 0), nullptr);
  record.setText(kName, "Augusta");
  ASSERT_EQ(PDXWRITE(&table_, table_.recordNumber, record.data()), nullptr);
  EXPECT_EQ(notesOf(kAda.id), kAda.notes);
  EXPECT_EQ(names(), (std::vector<std::string>{"Augusta", "Robert", "Cyd"}));

  ASSERT_EQ(PDXREAD(&table_, 3, record.data(), 0, 0), nullptr);
  record.setMemo(kNotes, memoBlock(""));
  ASSERT_EQ(PDXWRITE(&table_, table_.recordNumber, record.data()), nullptr);
  EXPECT_EQ(notesOf(kCyd.id), "");
}

// 32,765 characters are written and read back whole; 32,766 are refused
// with a clear text, nothing written, the text still the caller's.
TEST_F(MendsTest, LongestMemoTextWrittenIsTheLongestRead) {
  const Person longest{40, "Long", 1, 1, 2000, 0, std::string(32765, 'y'), "L"};
  add(longest);
  EXPECT_EQ(notesOf(longest.id), longest.notes);

  const Person tooLong{50, "Longer", 1, 1, 2000, 0, std::string(32766, 'z'), "Z"};
  Image record = imageOf(tooLong);
  char *text = record.memo(kNotes);
  EXPECT_STREQ(PDXWRITE(&table_, PDX_NEW_RECORD, record.data()),
               "PDX:'PEOPLE': Invalid size for Blob");
  EXPECT_EQ(record.memo(kNotes), text);
  EXPECT_TRUE(releaseIfLive(text));
  int32_t count = 0;
  ASSERT_EQ(PDXNORECS(&table_, &count), nullptr);
  EXPECT_EQ(count, 4);
}

// The other user, once told to go on, asks for a full table lock (4) and
// reports whether it was granted.
int lockWholeTable(int commands, int replies) {
  DbTable table{};
  PeopleDefinition people;
  std::strcpy(table.name, "PEOPLE");
  table.openMode = 2;
  if (OtherUser::awaitCommand(commands) != 'g') return 1;
  if (startPeopleSession("USER2") != nullptr || PDXOPEN(&table, &people.definition, 0) != nullptr)
    return 1;
  OtherUser::answer(replies, PDXLOCK(&table, 4) == nullptr ? 'G' : 'R');
  const bool closed = PDXCLOSE(&table) == nullptr;
  return PDXSTOP() == nullptr && closed ? 0 : 1;
}

// Lock 1 twice (and lock 1 then 2), then unlock, with the table still
// open here: the table is free for another user's full lock.
TEST_F(MendsTest, SecondTableLockThenUnlockFreesTheTable) {
  pause();
  ::setenv("TABENGINE_LOCK_WAIT_MS", "100", 1);
  for (int16_t second : {1, 2}) {
    SCOPED_TRACE(second);
    OtherUser other(lockWholeTable);  // forked while this process has no session
    reopen();
    ASSERT_EQ(PDXLOCK(&table_, 1), nullptr);
    ASSERT_EQ(PDXLOCK(&table_, second), nullptr);
    EXPECT_EQ(table_.databasePointer->tableLock, second);
    ASSERT_EQ(PDXUNLOCK(&table_), nullptr);
    EXPECT_EQ(table_.databasePointer->tableLock, 0);
    other.send('g');
    EXPECT_EQ(other.reply(), 'G') << "the table stayed locked";
    EXPECT_EQ(other.finish(), 0);
    pause();
  }
  ::unsetenv("TABENGINE_LOCK_WAIT_MS");
  reopen();
}

class PasswordSettingTest : public LibraryTest {};

// A password setting longer than the engine takes is refused before the
// engine is started: nothing to stop, and a start with a fitting setting
// works at once.
TEST_F(PasswordSettingTest, TooLongIsRefusedBeforeTheEngineStarts) {
  ::setenv("ZAMTABLE_SESSION_PASSWORD", std::string(256, 'p').c_str(), 1);
  EXPECT_STREQ(PDXSTART("USER1", 1, 1, nullptr, 0, 1, 0, 0, 0),
               "The session password setting ZAMTABLE_SESSION_PASSWORD is longer than 255 "
               "characters");
  ::setenv("ZAMTABLE_SESSION_PASSWORD", std::string(255, 'p').c_str(), 1);
  EXPECT_EQ(PDXSTART("USER1", 1, 1, nullptr, 0, 1, 0, 0, 0), nullptr) << "nothing was started";
  EXPECT_EQ(PDXSTOP(), nullptr);
  ::unsetenv("ZAMTABLE_SESSION_PASSWORD");
}

}  // namespace
}  // namespace zt::testing
