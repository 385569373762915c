// single_bad_input_test.cc: handles that are 0, closed or of another kind,
// null pointers, unterminated and over-long texts: each gets its result
// code, nothing is written and nothing crashes.
#include <sys/mman.h>

#include <cstring>
#include <functional>

#include "single_fixture.h"

namespace engine_test {
namespace {

// A table with an open handle, buffer, record lock and blob, plus a
// closed handle of each kind.
class BadInputTest : public EngineTest {
 protected:
  // Opens the good handles first and keeps them open, so a test can pass one wrong argument while
  // the others stay valid. The ASSERTs stop the setup at the first call that fails.
  void SetUp() override {
    EngineTest::SetUp();
    // The tests address these fields by number: 1 is Name, text of up to 10 characters, 2 is Age
    // and 3 is Notes, the one opened as a blob. The table gets no key, which the 95 expected of
    // te_search_key relies on.
    ASSERT_EQ(createTable("t", {{"Name", "A10"}, {"Age", "S"}, {"Notes", "M5"}}), 0);
    table_ = openTable("t");
    buffer_ = openBuffer(table_);
    ASSERT_EQ(addRow(table_, buffer_, "a", 1), 0);
    ASSERT_EQ(te_record_lock(table_, &lock_), 0);
    ASSERT_EQ(te_blob_open_read(buffer_, 3, &blob_), 0);
    uint16_t t = openTable("t");
    uint16_t b = openBuffer(t);
    // The buffer is never closed by itself: closing its table below ends it too, and the record
    // handle test expects 104 for it afterwards.
    closedBuffer_ = b;
    ASSERT_EQ(te_table_close(t), 0);
    closedTable_ = t;
  }
  uint16_t table_ = 0, buffer_ = 0, lock_ = 0, blob_ = 0, closedTable_ = 0, closedBuffer_ = 0;
};
using single_bad_input = BadInputTest;

using HandleCall = std::function<int16_t(uint16_t)>;

// Each lambda fixes the other arguments to usable ones and leaves only the table handle open, so
// calls of different shapes can run through one loop.
TEST_F(single_bad_input, TableHandleThatIsNoneGives76) {
  int32_t n = 0;
  int16_t flag = 0;
  uint16_t out = 0;
  const std::vector<HandleCall> calls = {
      [](uint16_t h) { return te_table_close(h); },
      [&](uint16_t h) { return te_record_count(h, &n); },
      [&](uint16_t h) { return te_table_changed(h, &flag); },
      [](uint16_t h) { return te_table_refresh(h); },
      [](uint16_t h) { return te_table_lock(h, 1); },
      [](uint16_t h) { return te_table_unlock(h, 1); },
      [&](uint16_t h) { return te_buffer_open(h, &out); },
      [&](uint16_t h) { return te_record_get(h, buffer_); },
      [](uint16_t h) { return te_goto_number(h, 1); },
      [](uint16_t h) { return te_goto_first(h); },
      [](uint16_t h) { return te_goto_last(h); },
      [](uint16_t h) { return te_goto_next(h); },
      [](uint16_t h) { return te_goto_prev(h); },
      [&](uint16_t h) { return te_search_key(h, buffer_, 1, 0); },
      [&](uint16_t h) { return te_search_field(h, buffer_, 1, 0); },
      [&](uint16_t h) { return te_record_number(h, &n); },
      [&](uint16_t h) { return te_record_add(h, buffer_); },
      [&](uint16_t h) { return te_record_insert(h, buffer_); },
      [&](uint16_t h) { return te_record_replace(h, buffer_); },
      [](uint16_t h) { return te_record_delete(h); },
      [&](uint16_t h) { return te_record_lock(h, &out); },
      [&](uint16_t h) { return te_record_unlock(h, lock_); },
      [&](uint16_t h) { return te_goto_locked(h, lock_); },
  };
  // Runs 23 calls with 6 handles, 138 checks. The handle is judged before anything else about the
  // table: te_search_key gives 76 here, though on the good table the same arguments give 95 for
  // want of a key.
  for (uint16_t bad : {uint16_t(0), closedTable_, buffer_, lock_, blob_, uint16_t(65535)})
    for (size_t i = 0; i < calls.size(); ++i)
      EXPECT_EQ(calls[i](bad), 76) << "call " << i << " with " << bad;
  // te_buffer_open and te_record_lock share this output, so a 0 after all the rounds shows that
  // neither stored a handle while refusing.
  EXPECT_EQ(out, 0);
}

// The same scheme with the record handle left open and table_ valid. The date calls name field 1,
// a text field, so 104 also shows that the handle is judged before the field's type.
TEST_F(single_bad_input, RecordHandleThatIsNoneGives104) {
  int16_t s = 0;
  double d = 0;
  int32_t date = 0;
  char text[8];
  uint16_t out = 0;
  const std::vector<HandleCall> calls = {
      [](uint16_t h) { return te_buffer_close(h); },
      [](uint16_t h) { return te_buffer_empty(h); },
      [&](uint16_t h) { return te_record_get(table_, h); },
      [](uint16_t h) { return te_put_short(h, 2, 1); },
      [](uint16_t h) { return te_put_number(h, 2, 1); },
      [](uint16_t h) { return te_put_alpha(h, 1, "x"); },
      [](uint16_t h) { return te_put_date(h, 1, 1); },
      [&](uint16_t h) { return te_get_short(h, 2, &s); },
      [&](uint16_t h) { return te_get_number(h, 2, &d); },
      [&](uint16_t h) { return te_get_alpha(h, 1, sizeof text, text); },
      [&](uint16_t h) { return te_get_date(h, 1, &date); },
      [&](uint16_t h) { return te_search_key(table_, h, 1, 0); },
      [&](uint16_t h) { return te_search_field(table_, h, 1, 0); },
      [&](uint16_t h) { return te_record_add(table_, h); },
      [&](uint16_t h) { return te_record_insert(table_, h); },
      [&](uint16_t h) { return te_record_replace(table_, h); },
      [&](uint16_t h) { return te_blob_open_read(h, 3, &out); },
      [&](uint16_t h) { return te_blob_open_write(h, 3, &out, 1, 0); },
      [](uint16_t h) { return te_blob_drop(h, 3); },
      [&](uint16_t h) { return te_memo_head(h, 3, sizeof text, text, &s); },
  };
  for (uint16_t bad : {uint16_t(0), closedBuffer_, table_, lock_, blob_})
    for (size_t i = 0; i < calls.size(); ++i)
      EXPECT_EQ(calls[i](bad), 104) << "call " << i << " with " << bad;
}

TEST_F(single_bad_input, LockAndBlobHandlesThatAreNoneGive110And59) {
  int32_t size = 0;
  char bytes[4];
  // lock_ is missing from this list because it is the genuine lock: te_record_unlock would release
  // it instead of refusing. The second loop leaves out blob_ for the same reason.
  for (uint16_t bad : {uint16_t(0), table_, buffer_, blob_}) {
    EXPECT_EQ(te_record_unlock(table_, bad), 110) << bad;
    EXPECT_EQ(te_goto_locked(table_, bad), 110) << bad;
  }
  for (uint16_t bad : {uint16_t(0), table_, buffer_, lock_}) {
    EXPECT_EQ(te_blob_close(bad, 0), 59) << bad;
    EXPECT_EQ(te_blob_size(bad, &size), 59) << bad;
    EXPECT_EQ(te_blob_read(bad, 1, 0, bytes), 59) << bad;
    EXPECT_EQ(te_blob_write(bad, 1, 0, bytes), 59) << bad;
  }
}

// The handles and paths beside each null are good ones, so 33 can only come from the null. Copy
// and rename are tried twice, with the null in either place.
TEST_F(single_bad_input, NullOutputsGive33) {
  EXPECT_EQ(te_record_count(table_, nullptr), 33);
  EXPECT_EQ(te_table_changed(table_, nullptr), 33);
  EXPECT_EQ(te_record_number(table_, nullptr), 33);
  EXPECT_EQ(te_buffer_open(table_, nullptr), 33);
  EXPECT_EQ(te_blob_open_write(buffer_, 3, nullptr, 1, 0), 33);
  EXPECT_EQ(te_lock_holder(10, nullptr), 33);
  EXPECT_EQ(te_password_add(nullptr), 33);
  EXPECT_EQ(te_password_remove(nullptr), 33);
  EXPECT_EQ(te_table_delete(nullptr), 33);
  EXPECT_EQ(te_table_copy(nullptr, path("u").c_str()), 33);
  EXPECT_EQ(te_table_copy(path("t").c_str(), nullptr), 33);
  EXPECT_EQ(te_table_rename(nullptr, path("u").c_str()), 33);
  EXPECT_EQ(te_table_rename(path("t").c_str(), nullptr), 33);
  EXPECT_EQ(te_index_drop(nullptr, 0), 33);
}

// A page of `fill` bytes with no NUL, followed by a page that cannot be
// read: a text on it has no end, and reading past the page would fault.
class UnterminatedText {
 public:
  // Both pages are mapped writable, the first is filled, and only then is the second closed to
  // access. Protection works on whole pages, so size_ has to be the system's page size for the
  // boundary to fall right after the text.
  explicit UnterminatedText(char fill) {
    long page = sysconf(_SC_PAGESIZE);
    size_ = static_cast<size_t>(page);
    void *area =
        mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = static_cast<char *>(area);
    std::memset(base_, fill, size_);
    mprotect(base_ + size_, size_, PROT_NONE);
  }
  // Releases both pages in one call, so the length has to match the one given to mmap.
  ~UnterminatedText() { munmap(base_, 2 * size_); }
  // The last `length` bytes before the unreadable page.
  const char *last(size_t length) const { return base_ + size_ - length; }

 private:
  char *base_;
  // Size of one page, not of the whole mapping. A length given to last() must not exceed it; the
  // longest used here is 4096.
  size_t size_;
};

TEST_F(single_bad_input, UnterminatedTextsAreRefusedWithoutReadingPastTheirLimit) {
  UnterminatedText text('n');
  // Name holds 10 characters, so the eleventh byte already proves the text too long. Looking for a
  // NUL at a twelfth would touch the unreadable page.
  EXPECT_EQ(te_put_alpha(buffer_, 1, text.last(11)), 31);
  EXPECT_EQ(te_put_alpha(buffer_, 1, text.last(300)), 31);
  EXPECT_EQ(te_password_add(text.last(300)), 33);
  int16_t number = 0;
  int16_t field = 1;
  EXPECT_EQ(te_index_map(path("t").c_str(), 1, &field, text.last(30), 1, &number), 33);
  // Only 26 bytes can be read, so the name has to be refused by its 26th byte at the latest. The
  // type text below allows 9 in the same way.
  const char *names[] = {text.last(26)};
  const char *types[] = {"S"};
  EXPECT_EQ(te_table_create(path("u").c_str(), 1, names, types), 74);
  const char *okNames[] = {"F"};
  const char *longTypes[] = {text.last(9)};
  EXPECT_EQ(te_table_create(path("u").c_str(), 1, okNames, longTypes), 33);
  // The running session has to end before te_session_start can be tried with a bad name. The
  // checks that use buffer_ therefore come before this point, and a good session is started again
  // for the path check.
  ASSERT_EQ(te_session_end(), 0);
  EXPECT_EQ(te_session_start(text.last(256), TE_SHARE_SHARED), 33);
  ASSERT_EQ(te_session_start("again", TE_SHARE_SHARED), 0);
  UnterminatedText longPath('p');
  int16_t flag = 0;
  EXPECT_EQ(te_table_exists(longPath.last(4096), &flag), 99);
}

TEST_F(single_bad_input, OutOfRangeNumbersGiveTheirCodes) {
  EXPECT_EQ(te_goto_number(table_, -7), 31);
  // 99 is no kind of lock, and the call gives 106 although the table handle is good.
  EXPECT_EQ(te_table_lock(table_, 99), 106);
  EXPECT_EQ(te_search_key(table_, buffer_, 1, 0), 95);
  EXPECT_EQ(te_search_field(table_, buffer_, 1, 99), 33);
  // The table has three fields, so number 99 names none of them.
  EXPECT_EQ(te_put_short(buffer_, 99, 1), 75);
  uint16_t blob = 0;
  EXPECT_EQ(te_blob_open_write(buffer_, 3, &blob, INT32_MAX, 0), 54);
  // The pointer is null as well, yet the result is 53 and not 33: the numbers are refused before
  // the pointer is looked at.
  EXPECT_EQ(te_blob_read(blob_, 65535, INT32_MAX, nullptr), 53);
  // A key longer than the table is refused before its list is read.
  ASSERT_EQ(createTable("k", kNameAge), 0);
  // Two entries only, while the next call claims 32767, so a loop trusting that count would run
  // far past the end of the list.
  std::vector<int16_t> fields{1, 2};
  EXPECT_EQ(te_index_add(path("k").c_str(), INT16_MAX, fields.data(), TE_INDEX_PRIMARY), 33);
  // The count now matches the list, which leaves the last argument, 5, as the reason for the 33.
  EXPECT_EQ(te_index_add(path("k").c_str(), 2, fields.data(), 5), 33);
}

}  // namespace
}  // namespace engine_test
