// single_memo_test.cc: memo values through blobs (88-94), dropping them
// (91) and reading their head (95), for values of 0 bytes, 1 byte and
// 100 KB.
#include <algorithm>
#include <cstring>

#include "single_fixture.h"

namespace engine_test {
namespace {

// Field numbers count from 1, so 2 is "Notes" in the table made by SetUp. The tests also use 1,
// the alpha field, and 3, one past the last field, to provoke errors.
constexpr int16_t kMemo = 2;

// Both helpers work on a record buffer, not on the table: a memo written by putMemo reaches the
// table only when te_record_add stores that buffer.
class MemoTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(createTable("t", {{"Name", "A10"}, {"Notes", "M20"}}), 0);
    table_ = openTable("t");
    buffer_ = openBuffer(table_);
  }
  // Writes `value` into the buffer's memo field through a blob, in pieces
  // of at most 60000 bytes.
  void putMemo(uint16_t buffer, const std::string &value) {
    uint16_t blob = 0;
    ASSERT_EQ(te_blob_open_write(buffer, kMemo, &blob, static_cast<int32_t>(value.size()), 0), 0);
    // An empty value skips the loop, so opening with size 0 and closing with accept is all that
    // stores it. The 102400-byte value goes in two pieces, 60000 at offset 0 and 42400 at offset
    // 60000.
    for (size_t done = 0; done < value.size();) {
      // The length parameter is 16 bits wide, so the minimum has to be taken before the cast;
      // 102400 cast directly would wrap to 36864.
      uint16_t piece = static_cast<uint16_t>(std::min<size_t>(60000, value.size() - done));
      ASSERT_EQ(te_blob_write(blob, piece, static_cast<int32_t>(done), value.data() + done), 0);
      done += piece;
    }
    // The 1 accepts what was written; closing with 0 would leave the buffer's old memo in place.
    ASSERT_EQ(te_blob_close(blob, 1), 0);
  }
  // Uses EXPECT throughout because gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns a string.
  std::string readMemo(uint16_t buffer) {
    uint16_t blob = 0;
    EXPECT_EQ(te_blob_open_read(buffer, kMemo, &blob), 0);
    int32_t size = -1;
    EXPECT_EQ(te_blob_size(blob, &size), 0);
    std::string value(static_cast<size_t>(size), '\0');
    for (int32_t done = 0; done < size;) {
      uint16_t piece = static_cast<uint16_t>(std::min<int32_t>(60000, size - done));
      EXPECT_EQ(te_blob_read(blob, piece, done, value.data() + done), 0);
      done += piece;
    }
    EXPECT_EQ(te_blob_close(blob, 0), 0);
    return value;
  }
  uint16_t table_ = 0, buffer_ = 0;
};
using single_memo = MemoTest;

TEST_F(single_memo, ValuesOfZeroOneAndHundredThousandBytesAreStoredWhole) {
  std::string large(100 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 60000-byte piece. Byte 60000 is
  // 77 while byte 0 is 0, so a second piece stored or read at the wrong offset shows up.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  for (const std::string &value : {std::string(), std::string("x"), std::string(1, '\0'), large}) {
    ASSERT_EQ(te_buffer_empty(buffer_), 0);
    putMemo(buffer_, value);
    ASSERT_EQ(te_record_add(table_, buffer_), 0);
    // A second buffer makes the value come from the stored record; buffer_ still holds the memo
    // just written.
    uint16_t back = openBuffer(table_);
    ASSERT_EQ(te_record_get(table_, back), 0);
    EXPECT_EQ(readMemo(back), value) << value.size();
    ASSERT_EQ(te_buffer_close(back), 0);
  }
  // A blank memo and an empty one are the same thing.
  int32_t count = 0;
  ASSERT_EQ(te_record_count(table_, &count), 0);
  EXPECT_EQ(count, 4);
}

TEST_F(single_memo, HeadCopiesAtMostTheBufferAndANulWhenItFits) {
  // The explicit length keeps the trailing NUL as part of the value, making it six bytes.
  putMemo(buffer_, std::string("hello\0", 6));
  char head[10];
  int16_t count = -1;
  // The '#' filler shows which bytes the call left alone.
  std::memset(head, '#', sizeof head);
  ASSERT_EQ(te_memo_head(buffer_, kMemo, 4, head, &count), 0);
  EXPECT_EQ(count, 4);
  // All four bytes went to the value, so there is no NUL, and the fifth is untouched.
  EXPECT_EQ(std::string(head, 5), "hell#");
  std::memset(head, '#', sizeof head);
  ASSERT_EQ(te_memo_head(buffer_, kMemo, 8, head, &count), 0);
  EXPECT_EQ(count, 6);
  // Six value bytes, then the added NUL at index 6; index 7 keeps its filler. The count of 6
  // leaves out the added NUL.
  EXPECT_EQ(std::string(head, 8), std::string("hello\0\0#", 8));
  ASSERT_EQ(te_memo_head(buffer_, kMemo, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(te_memo_head(buffer_, kMemo, -1, head, &count), 33);
  EXPECT_EQ(te_memo_head(buffer_, kMemo, 4, nullptr, &count), 33);
  EXPECT_EQ(te_memo_head(buffer_, kMemo, 4, head, nullptr), 33);
}

TEST_F(single_memo, OffsetsAndSizesStayWithinTheBlob) {
  uint16_t blob = 0;
  EXPECT_EQ(te_blob_open_write(buffer_, kMemo, &blob, -1, 0), 54);
  // This also shows that the refused open above left no blob behind, since a second blob on the
  // field would give 52.
  ASSERT_EQ(te_blob_open_write(buffer_, kMemo, &blob, 10, 0), 0);
  char bytes[12] = "0123456789";
  EXPECT_EQ(te_blob_write(blob, 10, 0, bytes), 0);
  // Offset 10 is the end of the blob: zero bytes may be written there, but one byte would end at
  // 11 and gives 53.
  EXPECT_EQ(te_blob_write(blob, 0, 10, bytes), 0);
  EXPECT_EQ(te_blob_write(blob, 1, 10, bytes), 53);
  EXPECT_EQ(te_blob_write(blob, 11, 0, bytes), 53);
  EXPECT_EQ(te_blob_write(blob, 1, -1, bytes), 53);
  EXPECT_EQ(te_blob_read(blob, 5, 6, bytes), 53);
  // A null pointer is accepted when no bytes are to be copied; the one-byte write below needs a
  // real one.
  EXPECT_EQ(te_blob_read(blob, 0, 10, nullptr), 0);
  EXPECT_EQ(te_blob_write(blob, 1, 0, nullptr), 33);
  int32_t size = 0;
  ASSERT_EQ(te_blob_size(blob, &size), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(te_blob_size(blob, nullptr), 33);
  ASSERT_EQ(te_blob_close(blob, 1), 0);
  EXPECT_EQ(readMemo(buffer_), "0123456789");
}

TEST_F(single_memo, ReadingBlobsRefuseWritesAndOneFieldHasOneBlobAtATime) {
  uint16_t reading = 0, second = 0;
  ASSERT_EQ(te_blob_open_read(buffer_, kMemo, &reading), 0);
  // Zero bytes at offset 0 are within range, so 51 can only come from the blob being open for
  // reading.
  EXPECT_EQ(te_blob_write(reading, 0, 0, ""), 51);
  EXPECT_EQ(te_blob_open_read(buffer_, kMemo, &second), 52);
  EXPECT_EQ(te_blob_open_write(buffer_, kMemo, &second, 1, 0), 52);
  EXPECT_EQ(te_blob_drop(buffer_, kMemo), 52);
  ASSERT_EQ(te_blob_close(reading, 0), 0);
  EXPECT_EQ(te_blob_close(reading, 0), 59);
  // The closed handle is reported ahead of the null pointer, which gives 33 on an open blob.
  EXPECT_EQ(te_blob_size(reading, nullptr), 59);
  EXPECT_EQ(te_blob_open_read(buffer_, 1, &second), 30);
  EXPECT_EQ(te_blob_open_write(buffer_, 3, &second, 1, 0), 75);
  EXPECT_EQ(te_blob_open_read(buffer_, kMemo, nullptr), 33);
}

TEST_F(single_memo, CloseWithoutAcceptDiscardsAndCopyOldStartsFromTheValue) {
  putMemo(buffer_, "original");
  uint16_t blob = 0;
  ASSERT_EQ(te_blob_open_write(buffer_, kMemo, &blob, 3, 0), 0);
  ASSERT_EQ(te_blob_write(blob, 3, 0, "new"), 0);
  ASSERT_EQ(te_blob_close(blob, 0), 0);
  EXPECT_EQ(readMemo(buffer_), "original");
  // The last argument copies the old value into the new blob: the eight bytes of "original", then
  // two zero bytes up to size 10. Overwriting byte 0 leaves the rest as copied.
  ASSERT_EQ(te_blob_open_write(buffer_, kMemo, &blob, 10, 1), 0);
  ASSERT_EQ(te_blob_write(blob, 1, 0, "O"), 0);
  ASSERT_EQ(te_blob_close(blob, 1), 0);
  EXPECT_EQ(readMemo(buffer_), std::string("Original\0\0", 10));
}

TEST_F(single_memo, DropBlanksTheValueAndClosingTheBufferClosesItsBlobs) {
  putMemo(buffer_, "text");
  ASSERT_EQ(te_blob_drop(buffer_, kMemo), 0);
  EXPECT_EQ(readMemo(buffer_), "");
  uint16_t blob = 0;
  ASSERT_EQ(te_blob_open_read(buffer_, kMemo, &blob), 0);
  ASSERT_EQ(te_buffer_close(buffer_), 0);
  // The handle went with its buffer, so it is now as unknown as one closed twice.
  EXPECT_EQ(te_blob_close(blob, 0), 59);
}

}  // namespace
}  // namespace engine_test
