// records_fields_test.cc: records of every field kind written to the real
// engine and read back field for field, by position, record number, key
// (exact and closest) and field value; memo texts of every length; and
// the record that follows a delete.
#include "records_support.h"

namespace zt::testing {
namespace {

// Bob's 100-character notes are longer than the 41 characters an inline read gives back, so a full
// memo read and an inline one differ for him; Cyd's notes are empty.
const Person kAda{10, "Ada Lovelace", 10, 12, 1815, 1234.5, "Wrote the first program.", "AL"};
const Person kBob{20, "Bob", 1, 2, 1970, -0.25, std::string(100, 'b'), "b"};
const Person kCyd{30, "Cyd Charisse", 8, 3, 1922, 1e12, "", "CYD"};

// Starts each test with three records at keys 10, 20 and 30, so record numbers 1, 2 and 3 are Ada,
// Bob and Cyd.
class FieldsTest : public PeopleTest {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    for (const Person &person : {kCyd, kAda, kBob}) add(person);  // the key orders them
  }
  // Reads by position into a fresh image and checks it against `person`.
  void expectAt(int32_t position, const Person &person) {
    // An ASSERT here leaves only this helper, not the test, so the trace tells which position
    // failed.
    SCOPED_TRACE(position);
    Image record = image();
    ASSERT_EQ(PDXREAD(&table_, position, record.data(), 0, 0), nullptr);
    // The last argument is false after a read without PDX_READ_MEMOS and true after one with it.
    expectPerson(record, person, false);
  }
};

// Each relative move starts where the read before it ended, so the order of these calls matters.
TEST_F(FieldsTest, ReadsByPositionAndNumber) {
  expectAt(PDX_FIRST, kAda);
  expectAt(PDX_NEXT, kBob);
  expectAt(PDX_NEXT, kCyd);
  expectAt(PDX_PREVIOUS, kBob);
  expectAt(PDX_LAST, kCyd);
  expectAt(1, kAda);
  // The braces make a copy: recordNumber sits unaligned in the packed DbTable, at offset 137 with
  // 8-byte pointers, and EXPECT_EQ would bind a reference to it.
  EXPECT_EQ(int32_t{table_.recordNumber}, 1);
  expectAt(2, kBob);
  EXPECT_EQ(int32_t{table_.recordNumber}, 2);
}

TEST_F(FieldsTest, ReadPastTheEndIsReported) {
  Image record = image();
  ASSERT_EQ(PDXREAD(&table_, PDX_LAST, record.data(), 0, 0), nullptr);
  EXPECT_STREQ(PDXREAD(&table_, PDX_NEXT, record.data(), 0, 0), "PDX:'PEOPLE': End of table");
  // With three records, 9 is no record number; that is reported differently from stepping past the
  // last record.
  EXPECT_STREQ(PDXREAD(&table_, 9, record.data(), 0, 0), "PDX:'PEOPLE': Argument is out of range");
}

TEST_F(FieldsTest, FullMemoReadGivesTheWholeText) {
  Image record = image();
  ASSERT_EQ(PDXREAD(&table_, 2, record.data(), PDX_READ_MEMOS, 0), nullptr);
  expectPerson(record, kBob, true);
  // Releases the memo text through the table and nulls the pointer in the image, so the image must
  // still exist at this call.
  EXPECT_EQ(PDXFREE(&table_), nullptr);
  EXPECT_EQ(record.memo(kNotes), nullptr);
}

TEST_F(FieldsTest, ReadsByKeyExactAndClosest) {
  Image key = image(), record = image();
  key.setShort(kId, 20);
  ASSERT_EQ(PDXIDXREAD(&table_, 1, key.data(), record.data(), PDX_FIRST, 0, 0), nullptr);
  expectPerson(record, kBob, false);
  // Key 15 falls between 10 and 20: the exact search fails and the closest one moves up to 20.
  key.setShort(kId, 15);
  EXPECT_STREQ(PDXIDXREAD(&table_, 1, key.data(), record.data(), PDX_FIRST, 0, 0),
               "PDX:'PEOPLE': Record was not found");
  ASSERT_EQ(PDXIDXREAD(&table_, 1, key.data(), record.data(), PDX_CLOSEST, 0, 0), nullptr);
  expectPerson(record, kBob, false);  // the first record past 15
  key.setShort(kId, 99);
  ASSERT_EQ(PDXIDXREAD(&table_, 1, key.data(), record.data(), PDX_CLOSEST, 0, 0), nullptr);
  expectPerson(record, kCyd, false);  // none past 99: the last record
}

TEST_F(FieldsTest, ReadsByFieldValue) {
  Image key = image(), record = image();
  key.setText(kName, "Cyd Charisse");
  ASSERT_EQ(PDXFLDREAD(&table_, kName, key.data(), record.data(), PDX_FIRST, 0, 0), nullptr);
  expectPerson(record, kCyd, false);
  // The key image still holds Cyd's name, yet Bob is found: only the field named in the call is
  // compared.
  key.setNumber(kSalary, -0.25);
  ASSERT_EQ(PDXFLDREAD(&table_, kSalary, key.data(), record.data(), PDX_FIRST, 0, 0), nullptr);
  expectPerson(record, kBob, false);
}

TEST_F(FieldsTest, UpdateByNumberReplacesTheRecordReadInline) {
  Image record = image();
  ASSERT_EQ(PDXREAD(&table_, 2, record.data(), 0, 0), nullptr);
  record.setText(kName, "Robert");
  // The number is the 2 left by the read above; the key is unchanged, so the record stays second.
  ASSERT_EQ(PDXWRITE(&table_, table_.recordNumber, record.data()), nullptr);
  Image again = image();
  ASSERT_EQ(PDXREAD(&table_, 2, again.data(), 0, 0), nullptr);
  EXPECT_EQ(again.text(kName), "Robert");
  // Read inline, the image held no memo text to send: the record keeps
  // the memo it had.
  EXPECT_EQ(again.text(kNotes), kBob.notes.substr(0, 41));
}

TEST_F(FieldsTest, DeleteThenReadNextReadsTheFollowingRecord) {
  Image record = image();
  ASSERT_EQ(PDXREAD(&table_, 2, record.data(), PDX_READ_LOCK, 0), nullptr);
  ASSERT_EQ(PDXDELETE(&table_, 2), nullptr);
  // The deleted record was the current one; the next read must land on Cyd, neither skipping her
  // nor reporting the end.
  expectAt(PDX_NEXT, kCyd);
  expectAt(PDX_FIRST, kAda);
  expectAt(PDX_NEXT, kCyd);
  int32_t count = 0;
  ASSERT_EQ(PDXNORECS(&table_, &count), nullptr);
  EXPECT_EQ(count, 2);
}

TEST_F(FieldsTest, DuplicateKeyIsReported) {
  Image record = imageOf(kAda);
  // The address is kept to show that the refused write leaves the very same block in the image,
  // still to be released here.
  char *text = record.memo(kNotes);
  EXPECT_STREQ(PDXWRITE(&table_, PDX_NEW_RECORD, record.data()), "PDX:'PEOPLE': Key violation");
  EXPECT_EQ(record.memo(kNotes), text);  // the text stays the caller's
  EXPECT_TRUE(releaseIfLive(text));
}

TEST_F(FieldsTest, TooLongAlphaIsRefusedByTheEngine) {
  Person long_name = kAda;
  // An unused key, so that the refusal can't be a key violation.
  long_name.id = 40;
  Image record = imageOf(long_name);
  std::memset(record.at(kName), 'N', 21);  // no NUL within its 21 bytes
  char *text = record.memo(kNotes);
  EXPECT_STREQ(PDXWRITE(&table_, PDX_NEW_RECORD, record.data()),
               "PDX:'PEOPLE': Argument is out of range");
  EXPECT_EQ(record.memo(kNotes), text);
  EXPECT_TRUE(releaseIfLive(text));
}

// Works without the three people, so the keys made from the lengths meet no other record.
class MemoRoundTripTest : public PeopleTest {};

TEST_F(MemoRoundTripTest, TextsOfEveryLength) {
  for (size_t length : {0u, 1u, 1000u, 32000u}) {
    SCOPED_TRACE(length);
    std::string text(length, ' ');
    // The repeating alphabet (index 25 is 'z', 26 is 'a' again) lets a shifted or missing stretch
    // show up, which a single repeated letter would hide.
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    // The length doubles as the key, which keeps the records distinct; 32000 still fits an
    // int16_t.
    const Person person{static_cast<int16_t>(length), "memo", 1, 1, 2000, 0, text, "M"};
    add(person);
    Image key = image(), record = image();
    key.setShort(kId, person.id);
    ASSERT_EQ(PDXIDXREAD(&table_, 1, key.data(), record.data(), PDX_FIRST, PDX_READ_MEMOS, 0),
              nullptr);
    expectPerson(record, person, true);
    // Must come before the image is read into again, while it still holds the pointer to the full
    // text.
    ASSERT_EQ(PDXFREE(&table_), nullptr);
    ASSERT_EQ(PDXIDXREAD(&table_, 1, key.data(), record.data(), PDX_FIRST, 0, 0), nullptr);
    expectPerson(record, person, false);
  }
}

}  // namespace
}  // namespace zt::testing
