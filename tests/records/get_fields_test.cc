// get_fields_test.cc: getRecordFields under the scripted engine: every
// field kind, the field count and allFields, the date that cannot be
// decoded, and the inline and full memo reads with their failure points.
#include "field_transfer.h"
#include "records_fixture.h"

namespace zt::testing {
namespace {

using GetFieldsTest = RecordsTest;

TEST_F(GetFieldsTest, MovesEveryKindIntoTheImage) {
  scriptFieldValues();
  Image record = image();
  record.setMemo(5, reinterpret_cast<char *>(0x1234));  // an inline read nulls it unreleased
  EXPECT_EQ(getRecordFields(&table_, record.data(), 0, 0), 0);
  EXPECT_EQ(engine_.calls(), kReadFieldCalls);
  EXPECT_EQ(record.text(1), "SMITH");
  EXPECT_EQ(record.shortAt(2), 7);
  EXPECT_EQ(record.date(3), (std::vector<int16_t>{24, 12, 1999}));
  EXPECT_EQ(record.number(4), 2.5);
  EXPECT_EQ(record.text(5), "memo");
  EXPECT_EQ(record.memo(5), nullptr);
  EXPECT_EQ(state_.memoRecord, nullptr);
}

// A last field of 0, or one past the end, means every field, and a nonzero allFields overrides the
// number given. Five fields make 7 calls: one for the record, one for each field, and a second one
// for the date, which is fetched and then decoded. Last field 2 therefore stops after 3.
TEST_F(GetFieldsTest, FieldCountAndAllFields) {
  struct Case {
    int16_t allFields;
    uint16_t lastField;
    size_t calls;  // leading calls of kReadFieldCalls
  };
  for (const Case &c : {Case{0, 0, 7}, Case{0, 2, 3}, Case{0, 9, 7}, Case{0, 65535, 7},
                        Case{1, 2, 7}, Case{1, 0, 7}}) {
    SCOPED_TRACE(std::to_string(c.allFields) + "," + std::to_string(c.lastField));
    session().allFields = c.allFields;
    Image record = image();
    EXPECT_EQ(getRecordFields(&table_, record.data(), 0, c.lastField), 0);
    const Calls &all = kReadFieldCalls;
    Calls expected(all.begin(), all.begin() + c.calls);
    // No field values are scripted here, so the decode call receives 0 instead of the date in the
    // shared list.
    for (std::string &call : expected)
      if (call.rfind("44(", 0) == 0) call = "44(0,&,&,&)";
    EXPECT_EQ(engine_.calls(), expected);
    engine_.clearCalls();
  }
}

TEST_F(GetFieldsTest, RecordIsReadEvenWhenNoFieldIsMoved) {
  state_.fieldCount = 0;
  Image record = image();
  EXPECT_EQ(getRecordFields(&table_, record.data(), 0, 0), 0);
  EXPECT_EQ(engine_.calls(), (Calls{"23(1,2)"}));
}

TEST_F(GetFieldsTest, DateTheEngineCannotDecodeReadsAsZeroZero1900) {
  engine_.on(EngineOp::DateDecode, fail(73));
  Image record = image();
  // The preset 5, 6, 7 shows that the fallback date is really written and not just left over.
  record.setDate(3, 5, 6, 7);
  EXPECT_EQ(getRecordFields(&table_, record.data(), 0, 3), 0);
  EXPECT_EQ(record.date(3), (std::vector<int16_t>{0, 0, 1900}));
  EXPECT_EQ(session().lastResult, 0);
}

TEST_F(GetFieldsTest, FirstFailureIsReturnedAtOnce) {
  // Positions in kReadFieldCalls of 23, 33, 30, 34, 31 and 95.
  for (size_t failing : {1u, 2u, 3u, 4u, 6u, 7u}) {
    SCOPED_TRACE(kReadFieldCalls[failing - 1]);
    engine_.failCall(failing, 30);
    Image record = image();
    EXPECT_EQ(getRecordFields(&table_, record.data(), 0, 0), 30);
    EXPECT_EQ(engine_.callCount(), failing);
    EXPECT_EQ(session().lastResult, 30);
    engine_.reset();
  }
}

TEST_F(GetFieldsTest, InlineReadFillsAtMostTheFieldsTwentyOneBytes) {
  engine_.on(EngineOp::MemoHead, withText(kLongMemo));
  Image record = image();
  EXPECT_EQ(getRecordFields(&table_, record.data(), 0, 0), 0);
  EXPECT_EQ(engine_.calls().back(), "95(2,5,21,&,&)");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(record.at(5)), 21), kLongMemo.substr(0, 21));
  EXPECT_EQ(record.memo(5), nullptr);  // which also ends the inline text
  // The field is 21 text bytes followed directly by the memo pointer. A full inline text has no
  // NUL of its own, so the zero bytes of the null pointer are what stop a string read.
  EXPECT_EQ(record.field(5).size, 21 + sizeof(void *));
}

class FullMemoReadTest : public RecordsTest {
 protected:
  FullMemoReadTest() : RecordsTest({"A2", "M20"}) {}
  // Size and content are scripted together because the read asks for the size first and allocates
  // by it.
  void scriptBlob(const std::string &blob) {
    engine_.on(EngineOp::BlobSize, withValue(static_cast<int32_t>(blob.size())));
    engine_.on(EngineOp::BlobRead, withText(blob));
  }
};

TEST_F(FullMemoReadTest, ReadsTheWholeBlobIntoABlockOneByteLonger) {
  const std::string blob = kLongMemo + std::string(1, '\0');  // as a memo write stores it
  scriptBlob(blob);
  Image record = image();
  record.setText(2, "caller's inline");
  // The blob is 47 bytes, 46 characters and the stored NUL; the block gets 48, so even a blob
  // without a NUL would end in one.
  EXPECT_EQ(getRecordFields(&table_, record.data(), kReadMemos, 0), 0);
  EXPECT_EQ(engine_.calls(),
            (Calls{"23(1,2)", "33(2,1,3,&)", "88(2,2,&)", "92(4,&)", "93(4,47,0,&)", "90(4,0)"}));
  char *text = record.memo(2);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, 48), blob + std::string(1, '\0'));  // the text and two NULs
  EXPECT_EQ(record.text(2), "caller's inline");
  EXPECT_EQ(state_.memoRecord, record.data());
  EXPECT_TRUE(releaseIfLive(text));
}

TEST_F(FullMemoReadTest, LongestBlobThatFitsOneBlock) {
  // With the extra byte the block is 32767 bytes, the largest size an int16_t can hold, and index
  // 32766 is its last byte.
  scriptBlob(std::string(32766, 'z'));
  Image record = image();
  EXPECT_EQ(getRecordFields(&table_, record.data(), kReadMemos, 0), 0);
  char *text = record.memo(2);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[32766], '\0');
  EXPECT_TRUE(releaseIfLive(text));
}

TEST_F(FullMemoReadTest, BlobOf32767BytesOrMoreIsRefusedAndClosed) {
  // From 32767 on, the extra byte would pass the int16_t limit. The size is known only once the
  // blob is open, so the refusal comes after 92, skips the read 93 and still has to close.
  for (int32_t size : {32767, 40000, 1 << 20}) {
    SCOPED_TRACE(size);
    engine_.on(EngineOp::BlobSize, withValue(size));
    Image record = image();
    EXPECT_EQ(getRecordFields(&table_, record.data(), kReadMemos, 0), kMemoAllocationFailed);
    EXPECT_EQ(engine_.calls(),
              (Calls{"23(1,2)", "33(2,1,3,&)", "88(2,2,&)", "92(4,&)", "90(4,0)"}));
    EXPECT_EQ(record.memo(2), nullptr);
    EXPECT_EQ(state_.memoRecord, nullptr);
    engine_.reset();
  }
}

TEST_F(FullMemoReadTest, FailuresCloseTheBlobAndKeepMemoRecord) {
  // The calls of a full read of a 5-byte blob; the failing one is counted
  // from 1.
  const Calls all = {"23(1,2)", "33(2,1,3,&)", "88(2,2,&)", "92(4,&)", "93(4,5,0,&)", "90(4,0)"};
  struct Case {
    size_t failing;
    Calls tail;  // the discarding close that follows, if any
  };
  // Call 3 is the open, so its failure leaves nothing to close. After a failed size or read the
  // blob is open and one close follows, for example five calls plus 90 for case 5. A failed close
  // is not tried again.
  for (const Case &c : {Case{3, {}}, Case{4, {"90(4,0)"}}, Case{5, {"90(4,0)"}}, Case{6, {}}}) {
    SCOPED_TRACE(all[c.failing - 1]);
    engine_.on(EngineOp::BlobSize, withValue(5));
    engine_.failCall(c.failing, 56);
    Image record = image();
    // The address is only compared, never read as a record, so any non-null pointer serves.
    void *remembered = &table_;
    state_.memoRecord = remembered;
    EXPECT_EQ(getRecordFields(&table_, record.data(), kReadMemos, 0), 56);
    Calls expected(all.begin(), all.begin() + c.failing);
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(engine_.calls(), expected);
    EXPECT_EQ(session().lastResult, 56);
    EXPECT_EQ(record.memo(2), nullptr);
    EXPECT_EQ(state_.memoRecord, remembered);
    engine_.reset();
  }
}

}  // namespace
}  // namespace zt::testing
