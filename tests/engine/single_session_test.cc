// single_session_test.cc: the session (84, 4), passwords (49, 50), the lock
// holder's name (76), and 78 for every operation without a session.
#include <cstring>
#include <functional>

#include "single_fixture.h"

namespace engine_test {
namespace {

// A fixture whose session has ended, so each test starts its own.
class NoSessionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Returns 0 because the base fixture has started a session; without one the call would give
    // 78.
    ASSERT_EQ(te_session_end(), 0);
  }
};
using single_session = NoSessionTest;
using single_session_open = EngineTest;

TEST_F(single_session, ShareModesOtherThanOneAndTwoGive113) {
  for (int16_t mode : {0, 3, -1, 100}) EXPECT_EQ(te_session_start("ME", mode), 113) << mode;
  // A refused start must not leave a session behind, or this one would give 82.
  EXPECT_EQ(te_session_start("ME", TE_SHARE_SINGLE), 0);
}

TEST_F(single_session, ASecondStartGives82AndEndLetsAnotherStart) {
  ASSERT_EQ(te_session_start("ME", TE_SHARE_SHARED), 0);
  // The refusal leaves the first session running, as the next call shows by ending it with 0. Only
  // the end after that finds none and gives 78.
  EXPECT_EQ(te_session_start("ME", TE_SHARE_SHARED), 82);
  EXPECT_EQ(te_session_end(), 0);
  EXPECT_EQ(te_session_end(), 78);
  EXPECT_EQ(te_session_start("ME", TE_SHARE_SHARED), 0);
}

TEST_F(single_session, AClientNameLongerThan255Gives33) {
  std::string longName(256, 'c');
  EXPECT_EQ(te_session_start(longName.c_str(), TE_SHARE_SHARED), 33);
  // Dropping one character leaves 255, the longest name accepted.
  EXPECT_EQ(te_session_start(longName.substr(1).c_str(), TE_SHARE_SHARED), 0);
}

// The check for a session must come before all others. The handles and tables named here do not
// exist, so an operation that looked at its arguments first would return another code, such as 76
// for a table handle, 104 for a buffer or 120 for a missing table.
TEST_F(single_session, EveryOperationButStartGives78WithoutASession) {
  char text[32];
  int16_t s16 = 0;
  int32_t s32 = 0;
  double number = 0;
  uint16_t handle = 0;
  int16_t fields[] = {1};
  const char *names[] = {"A"};
  const char *types[] = {"S"};
  // Pairs an operation's number, used just to label a failure, with a call of it. Lambdas with an
  // output argument capture the locals above by reference, and std::function gives the different
  // lambda types one type to be listed under. A new operation that needs a session belongs in this
  // list.
  const std::vector<std::pair<const char *, std::function<int16_t()>>> calls = {
      {"4", [] { return te_session_end(); }},
      {"49", [] { return te_password_add("pw"); }},
      {"50", [] { return te_password_remove("pw"); }},
      {"76", [&] { return te_lock_holder(sizeof text, text); }},
      {"53", [&] { return te_table_exists("t", &s16); }},
      {"10", [&] { return te_table_create("t", 1, names, types); }},
      {"12", [] { return te_table_delete("t"); }},
      {"13", [] { return te_table_copy("t", "u"); }},
      {"14", [] { return te_table_rename("t", "u"); }},
      {"8", [&] { return te_table_open("t", &handle, 0, 1); }},
      {"9", [] { return te_table_close(1); }},
      {"56", [&] { return te_record_count(1, &s32); }},
      {"73", [&] { return te_table_changed(1, &s16); }},
      {"74", [] { return te_table_refresh(1); }},
      {"67", [] { return te_table_lock(1, 1); }},
      {"68", [] { return te_table_unlock(1, 1); }},
      {"42", [&] { return te_index_add("t", 1, fields, 0); }},
      {"43", [] { return te_index_drop("t", 0); }},
      {"79", [&] { return te_index_map("t", 1, fields, "1", 1, &s16); }},
      {"80", [&] { return te_index_describe("t.X01", text, &s16, &s16, &s16, &s16); }},
      {"19", [&] { return te_buffer_open(1, &handle); }},
      {"20", [] { return te_buffer_close(1); }},
      {"21", [] { return te_buffer_empty(1); }},
      {"23", [] { return te_record_get(1, 2); }},
      {"24", [] { return te_put_short(1, 1, 1); }},
      {"25", [] { return te_put_number(1, 1, 1.0); }},
      {"27", [] { return te_put_alpha(1, 1, "a"); }},
      {"28", [] { return te_put_date(1, 1, 1); }},
      {"30", [&] { return te_get_short(1, 1, &s16); }},
      {"31", [&] { return te_get_number(1, 1, &number); }},
      {"33", [&] { return te_get_alpha(1, 1, sizeof text, text); }},
      {"34", [&] { return te_get_date(1, 1, &s32); }},
      {"44", [&] { return te_date_decode(1, &s16, &s16, &s16); }},
      {"45", [&] { return te_date_encode(1, 1, 2000, &s32); }},
      {"36", [] { return te_goto_number(1, 1); }},
      {"37", [] { return te_goto_first(1); }},
      {"38", [] { return te_goto_last(1); }},
      {"39", [] { return te_goto_next(1); }},
      {"40", [] { return te_goto_prev(1); }},
      {"46", [] { return te_search_key(1, 2, 1, 0); }},
      {"47", [] { return te_search_field(1, 2, 1, 0); }},
      {"55", [&] { return te_record_number(1, &s32); }},
      {"16", [] { return te_record_add(1, 2); }},
      {"17", [] { return te_record_insert(1, 2); }},
      {"18", [] { return te_record_replace(1, 2); }},
      {"41", [] { return te_record_delete(1); }},
      {"63", [] { return te_save(); }},
      {"69", [&] { return te_record_lock(1, &handle); }},
      {"70", [] { return te_record_unlock(1, 3); }},
      {"72", [] { return te_goto_locked(1, 3); }},
      {"88", [&] { return te_blob_open_read(2, 1, &handle); }},
      {"89", [&] { return te_blob_open_write(2, 1, &handle, 1, 0); }},
      {"90", [] { return te_blob_close(4, 1); }},
      {"91", [] { return te_blob_drop(2, 1); }},
      {"92", [&] { return te_blob_size(4, &s32); }},
      {"93", [&] { return te_blob_read(4, 1, 0, text); }},
      {"94", [&] { return te_blob_write(4, 1, 0, text); }},
      {"95", [&] { return te_memo_head(2, 1, sizeof text, text, &s16); }},
  };
  // EXPECT instead of ASSERT, so one wrong code does not hide the operations after it.
  for (const auto &[ordinal, call] : calls) EXPECT_EQ(call(), 78) << "operation " << ordinal;
}

TEST_F(single_session, EndClosesEveryHandle) {
  ASSERT_EQ(te_session_start("ME", TE_SHARE_SHARED), 0);
  ASSERT_EQ(createTable("t", kNameAge), 0);
  uint16_t table = openTable("t");
  uint16_t buffer = openBuffer(table);
  ASSERT_EQ(te_session_end(), 0);
  // A new session is needed to see what became of the handles, because without one both calls
  // below would give 78.
  ASSERT_EQ(te_session_start("ME", TE_SHARE_SHARED), 0);
  int32_t count = 0;
  // The numbers of the ended session mean nothing in the new one: the table handle is unknown, 76,
  // and so is the buffer, 104.
  EXPECT_EQ(te_record_count(table, &count), 76);
  EXPECT_EQ(te_buffer_empty(buffer), 104);
  EXPECT_EQ(te_table_delete(path("t").c_str()), 0);  // nobody has it open any more
}

TEST_F(single_session_open, FiftyPasswordsFitAndAFiftyFirstGives115) {
  for (int i = 0; i < 50; ++i) ASSERT_EQ(te_password_add(("pw" + std::to_string(i)).c_str()), 0);
  // Adding a password again succeeds even when the list is full, since it takes no further place.
  // A new one is refused until a removal frees a place.
  EXPECT_EQ(te_password_add("pw0"), 0);  // registered already
  EXPECT_EQ(te_password_add("one more"), 115);
  EXPECT_EQ(te_password_remove("pw7"), 0);
  EXPECT_EQ(te_password_add("one more"), 0);
}

TEST_F(single_session_open, WithdrawingAPasswordNotRegisteredGives116) {
  EXPECT_EQ(te_password_remove("never"), 116);
  ASSERT_EQ(te_password_add("QJX"), 0);
  EXPECT_EQ(te_password_remove("QJX"), 0);
  // The first removal took the password out, so a second one finds nothing.
  EXPECT_EQ(te_password_remove("QJX"), 116);
}

TEST_F(single_session_open, TheLockHolderIsEmptyUntilALockIsRefused) {
  char holder[8];
  // Filled with a visible character, so an empty string afterwards must have been written by the
  // call.
  std::memset(holder, 'x', sizeof holder);
  ASSERT_EQ(te_lock_holder(sizeof holder, holder), 0);
  EXPECT_STREQ(holder, "");
  // A size below 1 leaves no room even for the terminating null, and is refused like a null
  // pointer.
  EXPECT_EQ(te_lock_holder(0, holder), 33);
  EXPECT_EQ(te_lock_holder(-1, holder), 33);
  EXPECT_EQ(te_lock_holder(8, nullptr), 33);
}

// A refused lock within one session: the holder is this session's client.
class HolderTest : public NoSessionTest {
 protected:
  // Starts a session as `client`, then has a second handle refused by the
  // first handle's full lock.
  void refuseALock(const char *client) {
    ASSERT_EQ(te_session_start(client, TE_SHARE_SHARED), 0);
    ASSERT_EQ(createTable("t", kNameAge), 0);
    uint16_t holder = openTable("t");
    uint16_t other = openTable("t");
    // Locks bind handles and not sessions: the full lock of one handle shuts out another handle of
    // the same session.
    ASSERT_EQ(te_table_lock(holder, TE_LOCK_FULL), 0);
    // This refusal is what makes a lock holder known; before it te_lock_holder would give an empty
    // name.
    EXPECT_EQ(te_goto_first(other), 119);
  }
};
using single_lock_holder = HolderTest;

TEST_F(single_lock_holder, NamesTheClientAndIsCutToTheBuffer) {
  refuseALock("HOLDER NAME");
  char holder[80];
  ASSERT_EQ(te_lock_holder(sizeof holder, holder), 0);
  EXPECT_STREQ(holder, "HOLDER NAME");
  // Room for four characters and the terminating null, so "HOLDER NAME" is cut to "HOLD".
  char shortBuffer[5];
  ASSERT_EQ(te_lock_holder(sizeof shortBuffer, shortBuffer), 0);
  EXPECT_STREQ(shortBuffer, "HOLD");
  // With a size of 1 just the terminating null fits. The buffer still holds "HOLD" from the call
  // before, so the empty string shows that it was overwritten.
  ASSERT_EQ(te_lock_holder(1, shortBuffer), 0);
  EXPECT_STREQ(shortBuffer, "");
}

TEST_F(single_lock_holder, AnEmptyOrMissingClientNameIsTheLoginName) {
  // The cast gives both list elements one type; with a bare nullptr the type of the list could not
  // be deduced.
  for (const char *client : {"", static_cast<const char *>(nullptr)}) {
    refuseALock(client);
    char holder[80] = {};
    ASSERT_EQ(te_lock_holder(sizeof holder, holder), 0);
    // The login name depends on the machine, so the test can ask only that there is one.
    EXPECT_GT(std::strlen(holder), 0u);
    ASSERT_EQ(te_session_end(), 0);
    // With the session over the table cannot be deleted, so a further session does it. Both steps
    // matter for the second pass: refuseALock creates "t" again, which fails while the table
    // exists, and starts its own session, which fails with 82 while another is running.
    ASSERT_EQ(te_table_delete(path("t").c_str()), 78);
    ASSERT_EQ(te_session_start("cleanup", TE_SHARE_SHARED), 0);
    ASSERT_EQ(te_table_delete(path("t").c_str()), 0);
    ASSERT_EQ(te_session_end(), 0);
  }
}

}  // namespace
}  // namespace engine_test
