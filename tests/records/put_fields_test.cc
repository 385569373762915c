// put_fields_test.cc: putRecordFields under the scripted engine: the field
// count rules, every field kind, the date that cannot be encoded, the
// unterminated alpha field, and the memo write with its failure points.
#include <memory>

#include "field_transfer.h"
#include "records_fixture.h"

namespace zt::testing {
namespace {

// The calls of putting every field of filled(): "SMITH", -5, day 24 of
// month 12 of 1999, 2.5, no memo text.
const Calls kPutAllCalls = {
    "21(2)", "27(2,1,SMITH)", "24(2,2,-5)", "45(12,24,1999,&)", "28(2,3,19991224)", "25(2,4,2.5)"};

class PutFieldsTest : public RecordsTest {
 protected:
  Image filled() {
    Image record = image();
    record.setText(1, "SMITH");
    record.setShort(2, -5);
    record.setDate(3, 24, 12, 1999);
    record.setNumber(4, 2.5);
    return record;
  }
};

TEST_F(PutFieldsTest, FieldCountRules) {
  struct Case {
    int16_t first, last;
    size_t calls;  // leading calls of kPutAllCalls
  };
  for (const Case &c : {Case{1, 0, 1}, Case{1, -2, 1}, Case{300, 300, 6}, Case{3, 3, 5},
                        Case{1, -1, 6}, Case{1, 2, 3}, Case{200, 300, 6}, Case{1, 9, 6}}) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.last));
    Image record = filled();
    EXPECT_EQ(putRecordFields(&table_, record.data(), c.first, c.last), 0);
    EXPECT_EQ(engine_.calls(), Calls(kPutAllCalls.begin(), kPutAllCalls.begin() + c.calls));
    engine_.clearCalls();
  }
}

TEST_F(PutFieldsTest, DateTheEngineCannotEncodeIsStoredAsZero) {
  engine_.on(EngineOp::DateEncode, fail(73));
  Image record = filled();
  EXPECT_EQ(putRecordFields(&table_, record.data(), 1, 3), 0);
  EXPECT_EQ(engine_.calls().back(), "28(2,3,0)");
  EXPECT_EQ(session().lastResult, 0);
}

TEST_F(PutFieldsTest, FirstFailureIsReturnedAtOnce) {
  // Call positions in kPutAllCalls of 21, 27, 24, 28 and 25.
  for (size_t failing : {1u, 2u, 3u, 5u, 6u}) {
    SCOPED_TRACE(kPutAllCalls[failing - 1]);
    engine_.failCall(failing, 30);
    Image record = filled();
    EXPECT_EQ(putRecordFields(&table_, record.data(), 1, -1), 30);
    EXPECT_EQ(engine_.callCount(), failing);
    EXPECT_EQ(session().lastResult, 30);
    engine_.reset();
  }
}

class UnterminatedAlphaTest : public RecordsTest {
 protected:
  UnterminatedAlphaTest() : RecordsTest({"A5"}) {}
};

// The image is exactly its 6 bytes, so a read past the field would be one
// past the allocation.
TEST_F(UnterminatedAlphaTest, IsHandedOverAsItsSixCharactersAndNoMore) {
  auto record = std::make_unique<unsigned char[]>(6);
  std::memset(record.get(), 'X', 6);
  EXPECT_EQ(putRecordFields(&table_, record.get(), 1, -1), 0);
  EXPECT_EQ(engine_.calls(), (Calls{"21(2)", "27(2,1,XXXXXX)"}));
}

TEST_F(UnterminatedAlphaTest, TheEnginesRefusalReachesTheCaller) {
  auto record = std::make_unique<unsigned char[]>(6);
  std::memset(record.get(), 'X', 6);
  engine_.on(EngineOp::PutAlpha, fail(31));
  EXPECT_STREQ(PDXWRITE(&table_, -3, record.get()), "PDX:'CUSTOMER': Argument is out of range");
  EXPECT_EQ(engine_.calls(), (Calls{"21(2)", "27(2,1,XXXXXX)"}));
  EXPECT_EQ(session().lastResult, 31);
}

// A2 then M20: the memo starts at odd offset 3 and its pointer at 24.
class MemoWriteTest : public RecordsTest {
 protected:
  MemoWriteTest() : RecordsTest({"A2", "M20"}) {}
  Image withMemo(char *text) {
    Image record = image();
    record.setText(2, "old inline text");
    record.setMemo(2, text);
    return record;
  }
  // The calls that store `text` and its NUL as the memo's blob.
  static Calls memoCalls(const std::string &text) {
    const std::string size = std::to_string(text.size() + 1);
    return {"21(2)", "27(2,1,)", "89(2,2,&," + size + ",0)", "94(4," + size + ",0," + text + "\\0)",
            "90(4,1)"};
  }
};

// The text stays the record's after the transfer (the write it serves may
// still be refused); releaseMemoTexts frees it once the write is done.
TEST_F(MemoWriteTest, LongTextBecomesTheBlobAndTheInlineTextItsStart) {
  char *text = memoBlock(kLongMemo);
  Image record = withMemo(text);
  EXPECT_EQ(putRecordFields(&table_, record.data(), 1, -1), 0);
  EXPECT_EQ(engine_.calls(), memoCalls(kLongMemo));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(record.at(2)), 21),
            kLongMemo.substr(0, 20) + std::string(1, '\0'));
  EXPECT_EQ(record.memo(2), text);
  releaseMemoTexts(&table_, record.data(), 1, -1);
  EXPECT_EQ(record.memo(2), nullptr);
  EXPECT_FALSE(releaseIfLive(text));  // released
  EXPECT_EQ(traced(),
            "T: Blob Open 'CUSTOMER' buffer 'The quick brown fox ' 20 47\r\n"
            "T: Blob Put 'CUSTOMER'\r\nT: Blob Close 'CUSTOMER'\r\n");
}

TEST_F(MemoWriteTest, ShortTextIsPaddedWithNulBytes) {
  char *text = memoBlock("short");
  Image record = withMemo(text);
  EXPECT_EQ(putRecordFields(&table_, record.data(), 1, -1), 0);
  EXPECT_EQ(engine_.calls(), memoCalls("short"));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(record.at(2)), 21),
            "short" + std::string(16, '\0'));
  EXPECT_EQ(record.memo(2), text);
  EXPECT_TRUE(releaseIfLive(text));
}

TEST_F(MemoWriteTest, NullTextSendsNothingAndKeepsTheInlineText) {
  Image record = withMemo(nullptr);
  EXPECT_EQ(putRecordFields(&table_, record.data(), 1, -1), 0);
  EXPECT_EQ(engine_.calls(), (Calls{"21(2)", "27(2,1,)"}));
  EXPECT_EQ(record.text(2), "old inline text");
  EXPECT_EQ(traced(), "");
}

TEST_F(MemoWriteTest, FailuresLeaveTheTextOwnedByTheRecord) {
  struct Case {
    EngineOp failing;
    Calls tail;  // the calls after 89
  };
  const std::string blob = "94(4,6,0,short\\0)";
  for (const Case &c :
       {Case{EngineOp::BlobOpenWrite, {}}, Case{EngineOp::BlobWrite, {blob, "90(4,0)"}},
        Case{EngineOp::BlobClose, {blob, "90(4,1)"}}}) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    char *text = memoBlock("short");
    Image record = withMemo(text);
    engine_.on(c.failing, fail(54));
    EXPECT_EQ(putRecordFields(&table_, record.data(), 1, -1), 54);
    Calls expected = {"21(2)", "27(2,1,)", "89(2,2,&,6,0)"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(engine_.calls(), expected);
    EXPECT_EQ(session().lastResult, 54);
    EXPECT_EQ(record.memo(2), text);
    EXPECT_TRUE(releaseIfLive(text));  // still the record's
    engine_.reset();
  }
}

// A text is refused (54, before any blob is opened, the text still the
// record's) when a full read could not give it back whole: the longest
// text written is the longest one read, 32,765 characters.
TEST_F(MemoWriteTest, TextLongerThanAFullReadGivesBackIsRefused) {
  struct Case {
    const char *name;
    size_t blockSize, filled;  // bytes of the block, of them 'x' (then NUL)
  };
  for (const Case &c : {Case{"32,766 characters", 32767, 32766},
                        Case{"no NUL in the largest block", 32767, 32767}}) {
    SCOPED_TRACE(c.name);
    char *text = static_cast<char *>(ZAMALLOC(static_cast<int16_t>(c.blockSize)));
    std::memset(text, 'x', c.blockSize);
    if (c.filled < c.blockSize) text[c.filled] = '\0';
    Image record = withMemo(text);
    EXPECT_EQ(putRecordFields(&table_, record.data(), 1, -1), 54);
    EXPECT_EQ(engine_.calls(), (Calls{"21(2)", "27(2,1,)"}));
    EXPECT_EQ(session().lastResult, 54);
    EXPECT_EQ(record.memo(2), text);
    EXPECT_TRUE(releaseIfLive(text));
    engine_.reset();
  }
}

TEST_F(MemoWriteTest, LongestTextFitsOneBlob) {
  char *text = memoBlock(std::string(32765, 'y'));
  Image record = withMemo(text);
  EXPECT_EQ(putRecordFields(&table_, record.data(), 1, -1), 0);
  EXPECT_EQ(engine_.calls()[2], "89(2,2,&,32766,0)");
  EXPECT_TRUE(releaseIfLive(text));
}

}  // namespace
}  // namespace zt::testing
