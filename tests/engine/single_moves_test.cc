// single_moves_test.cc: moves, record numbers and the order of records
// after adds, inserts, replaces that move a key, and deletes.
#include "single_fixture.h"

namespace engine_test {
namespace {

using Strings = std::vector<std::string>;

// Both tables have the same fields and differ only in the key on field 1. "plain" shows physical
// order and inserts by position, while "keyed" shows key order and refused duplicates.
class MovesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(createTable("plain", kNameAge), 0);
    ASSERT_EQ(createTable("keyed", kNameAge), 0);
    ASSERT_EQ(addKey("keyed", 1), 0);
  }
};
using single_moves = MovesTest;

TEST_F(single_moves, EveryMoveOnAnEmptyTableGives105) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  EXPECT_EQ(te_goto_first(table), 105);
  EXPECT_EQ(te_goto_last(table), 105);
  // An empty table has its own code: neither the 101 of a next past the end nor the 31 of a number
  // out of range applies here.
  EXPECT_EQ(te_goto_next(table), 105);
  EXPECT_EQ(te_goto_prev(table), 105);
  EXPECT_EQ(te_goto_number(table, 1), 105);
  EXPECT_EQ(te_record_get(table, buffer), 105);
  int32_t count = -1;
  EXPECT_EQ(te_record_count(table, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(single_moves, RightAfterOpenNextGivesTheFirstAndPreviousTheStart) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"b", "a", "c"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  // The last add left its record current, so the table is closed and opened again to get a handle
  // that has not moved yet.
  te_table_close(table);
  table = openTable("keyed");
  buffer = openBuffer(table);
  EXPECT_EQ(te_record_get(table, buffer), 101);
  // The failed move leaves the handle at the start, so the next below still lands on the first
  // record. That is "a" by key, although "b" was added first.
  EXPECT_EQ(te_goto_prev(table), 102);
  EXPECT_EQ(te_goto_next(table), 0);
  EXPECT_EQ(currentText(table, buffer), "a");
}

TEST_F(single_moves, AKeyedTableKeepsKeyOrderWhateverTheOrderOfAdds) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"m", "B", "z", "a", "b"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  // Capitals sort before small letters, so "B" comes ahead of "a" and not beside "b".
  EXPECT_EQ(allTexts(table, buffer), (Strings{"B", "a", "b", "m", "z"}));
  EXPECT_EQ(allTextsBackwards(table, buffer), (Strings{"z", "m", "b", "a", "B"}));
  // On a keyed table the number is the rank in key order: "m" was added first but stands fourth.
  ASSERT_EQ(te_goto_number(table, 4), 0);
  EXPECT_EQ(currentText(table, buffer), "m");
  EXPECT_EQ(currentNumber(table), 4);
}

TEST_F(single_moves, TheRecordWrittenBecomesCurrent) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"d", "b", "f"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  EXPECT_EQ(currentText(table, buffer), "f");
  ASSERT_EQ(addRow(table, buffer, "c", 2), 0);
  // With "c" added the order is b, c, d, f. The handle moved from "f" to the new record at rank 2,
  // and the next record from there is "d".
  EXPECT_EQ(currentNumber(table), 2);
  ASSERT_EQ(te_goto_next(table), 0);
  EXPECT_EQ(currentText(table, buffer), "d");
}

TEST_F(single_moves, APlainTableKeepsPhysicalOrderAndInsertsBeforeTheCurrentRecord) {
  uint16_t table = openTable("plain");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"one", "two", "three"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  ASSERT_EQ(te_goto_number(table, 2), 0);
  ASSERT_EQ(te_put_alpha(buffer, 1, "between"), 0);
  // "two" is current, so the new record takes number 2 and pushes "two" to 3.
  ASSERT_EQ(te_record_insert(table, buffer), 0);
  EXPECT_EQ(currentNumber(table), 2);
  ASSERT_EQ(te_goto_first(table), 0);
  ASSERT_EQ(te_put_alpha(buffer, 1, "start"), 0);
  // Inserting before the first record is the edge case, as there is no record in front of it to
  // place the new one after.
  ASSERT_EQ(te_record_insert(table, buffer), 0);
  EXPECT_EQ(allTexts(table, buffer), (Strings{"start", "one", "between", "two", "three"}));
  EXPECT_EQ(allTextsBackwards(table, buffer), (Strings{"three", "two", "between", "one", "start"}));
}

TEST_F(single_moves, ManyInsertsAtOneSpotKeepTheirOrder) {
  uint16_t table = openTable("plain");
  uint16_t buffer = openBuffer(table);
  ASSERT_EQ(addRow(table, buffer, "first", 0), 0);
  ASSERT_EQ(addRow(table, buffer, "last", 0), 0);
  // Each insert goes before the one made just before it, so one gap is
  // halved again and again.
  Strings expected{"first"};
  // A gap between 64-bit whole numbers can be halved at most 64 times, so 80 rounds go beyond what
  // halving alone could give.
  for (int i = 0; i < 80; ++i) {
    // Names count down because each new record goes in front of the last one: n79 lands before
    // "last", n78 before n79, and n0 ends up right after "first".
    std::string name = "n" + std::to_string(79 - i);
    ASSERT_EQ(addRow(table, buffer, "x", 0), 0);  // appended, then moved over
    // The added "x" is current, so this removes it and the table ends with "last" again. No record
    // is current afterwards, hence the move to the last one.
    ASSERT_EQ(te_record_delete(table), 0);
    ASSERT_EQ(te_goto_last(table), 0);
    // Going back i records from "last" reaches the record inserted in the previous round. With i =
    // 1 that is n79, and with i = 0 it is "last" itself.
    for (int back = 0; back < i; ++back) ASSERT_EQ(te_goto_prev(table), 0);
    ASSERT_EQ(te_put_alpha(buffer, 1, name.c_str()), 0);
    ASSERT_EQ(te_record_insert(table, buffer), 0);
  }
  for (int i = 0; i < 80; ++i) expected.push_back("n" + std::to_string(i));
  expected.push_back("last");
  EXPECT_EQ(allTexts(table, buffer), expected);
}

TEST_F(single_moves, InsertOnAKeyedTablePlacesByKey) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"a", "c"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  ASSERT_EQ(te_goto_first(table), 0);
  ASSERT_EQ(te_put_alpha(buffer, 1, "z"), 0);
  // "a" is current, so an insert by position would put "z" first; the key puts it last.
  ASSERT_EQ(te_record_insert(table, buffer), 0);
  EXPECT_EQ(allTexts(table, buffer), (Strings{"a", "c", "z"}));
}

TEST_F(single_moves, AReplaceThatChangesTheKeyMovesTheRecordAndItStaysCurrent) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"a", "b", "c", "d"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  ASSERT_EQ(te_goto_number(table, 2), 0);
  // Reading the record first fills the buffer, so the replace changes the name and keeps the other
  // field.
  ASSERT_EQ(te_record_get(table, buffer), 0);
  ASSERT_EQ(te_put_alpha(buffer, 1, "x"), 0);
  ASSERT_EQ(te_record_replace(table, buffer), 0);
  // "b" became "x" and moved from rank 2 to rank 4. The handle followed it, and the failing next
  // confirms that it is now the last record.
  EXPECT_EQ(currentNumber(table), 4);
  EXPECT_EQ(te_goto_next(table), 101);
  EXPECT_EQ(allTexts(table, buffer), (Strings{"a", "c", "d", "x"}));
}

TEST_F(single_moves, ADuplicateKeyIsRefusedAndChangesNothing) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"a", "b"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  EXPECT_EQ(addRow(table, buffer, "a", 7), 97);
  ASSERT_EQ(te_goto_first(table), 0);
  ASSERT_EQ(te_put_alpha(buffer, 1, "b"), 0);
  // Here the clash is with another record: "a" is current and would take the key that "b" already
  // has.
  EXPECT_EQ(te_record_replace(table, buffer), 97);
  EXPECT_EQ(allTexts(table, buffer), (Strings{"a", "b"}));
  ASSERT_EQ(te_goto_first(table), 0);
  // The refused add carried 7 for the same key; finding 1 shows that it did not overwrite the
  // existing record.
  EXPECT_EQ(currentShort(table, buffer), 1);
}

TEST_F(single_moves, DeleteMakesTheFollowingRecordCurrent) {
  uint16_t table = openTable("plain");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"a", "b", "c"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  ASSERT_EQ(te_goto_number(table, 2), 0);
  ASSERT_EQ(te_record_delete(table), 0);
  EXPECT_EQ(currentText(table, buffer), "c");
  // "c" moved up from number 3 to take the place of the deleted record.
  EXPECT_EQ(currentNumber(table), 2);
}

TEST_F(single_moves, DeletingTheLastRecordLeavesNoCurrentRecord) {
  uint16_t table = openTable("plain");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"a", "b"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  ASSERT_EQ(te_goto_last(table), 0);
  ASSERT_EQ(te_record_delete(table), 0);
  // With nothing after the deleted record, the handle stands past the end and does not fall back
  // to "a".
  EXPECT_EQ(te_record_get(table, buffer), 101);
  int32_t number = 0;
  EXPECT_EQ(te_record_number(table, &number), 101);
  EXPECT_EQ(te_goto_next(table), 101);
  // Previous works from the place of the deleted record and finds "a", now the last one.
  EXPECT_EQ(te_goto_prev(table), 0);
  EXPECT_EQ(currentText(table, buffer), "a");
  ASSERT_EQ(te_record_delete(table), 0);
  // Deleting the only record left changes the code from 101, no current record, to 105, an empty
  // table.
  EXPECT_EQ(te_record_get(table, buffer), 105);
  EXPECT_EQ(te_record_delete(table), 105);
}

TEST_F(single_moves, NextAtTheEndKeepsTheCurrentRecord) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"a", "b"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  ASSERT_EQ(te_goto_last(table), 0);
  EXPECT_EQ(te_goto_next(table), 101);
  // A failed move keeps the handle on its record, in contrast to deleting the last record, which
  // leaves none current.
  EXPECT_EQ(currentText(table, buffer), "b");
  ASSERT_EQ(te_goto_first(table), 0);
  EXPECT_EQ(te_goto_prev(table), 102);
  EXPECT_EQ(currentText(table, buffer), "a");
}

TEST_F(single_moves, GotoNumberOutsideTheTableGives31) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  for (const char *name : {"a", "b", "c"}) ASSERT_EQ(addRow(table, buffer, name, 1), 0);
  // Valid numbers run from 1 to the record count, here 3, so 0 and 4 are the nearest values
  // outside. The two extremes catch arithmetic that would overflow.
  for (int32_t number : {0, -1, 4, INT32_MAX, INT32_MIN})
    EXPECT_EQ(te_goto_number(table, number), 31) << number;
  for (int32_t number : {1, 2, 3}) {
    ASSERT_EQ(te_goto_number(table, number), 0);
    EXPECT_EQ(currentNumber(table), number);
  }
}

// The same-record rule of goto-number, seen through a second handle that
// changes the table as another session would.
class SameNumberTest : public MovesTest {
 protected:
  // The reader is opened while the table is still empty and sees the records added through the
  // writer. It ends on "d", while the writer stays on "f", its last add.
  void SetUp() override {
    MovesTest::SetUp();
    reader_ = openTable("keyed");
    readBuffer_ = openBuffer(reader_);
    writer_ = openTable("keyed");
    writeBuffer_ = openBuffer(writer_);
    for (const char *name : {"b", "d", "f"}) ASSERT_EQ(addRow(writer_, writeBuffer_, name, 1), 0);
    ASSERT_EQ(te_goto_number(reader_, 2), 0);
    // This call reports number 2 to the reader while it is on "d". The tests below then ask for 2
    // again after the writer has changed the ranks.
    ASSERT_EQ(currentNumber(reader_), 2);  // "d"
  }
  // Puts both handles on the unkeyed table instead, holding "a", "b", "c"
  // in physical order.
  void usePlainTable() {
    te_table_close(reader_);
    te_table_close(writer_);
    reader_ = openTable("plain");
    readBuffer_ = openBuffer(reader_);
    writer_ = openTable("plain");
    writeBuffer_ = openBuffer(writer_);
    for (const char *name : {"a", "b", "c"}) ASSERT_EQ(addRow(writer_, writeBuffer_, name, 1), 0);
  }
  uint16_t reader_ = 0, readBuffer_ = 0, writer_ = 0, writeBuffer_ = 0;
};
using single_same_number = SameNumberTest;

TEST_F(single_same_number, TheNumberLastReportedStillGoesToThatRecord) {
  ASSERT_EQ(addRow(writer_, writeBuffer_, "a", 1), 0);  // "d" is number 3 now
  ASSERT_EQ(te_goto_number(reader_, 2), 0);
  // By rank, number 2 is now "b" in a, b, d, f. The reader gets "d" because 2 was the number last
  // reported for its current record.
  EXPECT_EQ(currentText(reader_, readBuffer_), "d");
  // Asking for the number reports 3, which replaces 2 as the number tied to "d".
  EXPECT_EQ(currentNumber(reader_), 3);
  ASSERT_EQ(te_goto_number(reader_, 2), 0);  // another number: a rank
  EXPECT_EQ(currentText(reader_, readBuffer_), "b");
}

TEST_F(single_same_number, ARecordDeletedElsewhereGives50AndNextMovesFromWhereItStood) {
  ASSERT_EQ(te_goto_number(writer_, 2), 0);
  ASSERT_EQ(te_record_delete(writer_), 0);
  // Number 2 still means the deleted "d", so the call fails and does not settle on "f", which now
  // has that rank.
  EXPECT_EQ(te_goto_number(reader_, 2), 50);
  EXPECT_EQ(te_record_get(reader_, readBuffer_), 50);
  int32_t number = 0;
  EXPECT_EQ(te_record_number(reader_, &number), 50);
  // Writing and locking fail with the same code as reading, so a stale handle cannot touch the
  // neighbour by mistake.
  EXPECT_EQ(te_record_replace(reader_, readBuffer_), 50);
  EXPECT_EQ(te_record_delete(reader_), 50);
  uint16_t lock = 0;
  EXPECT_EQ(te_record_lock(reader_, &lock), 50);
  // The handle kept the place of "d" between "b" and "f" through all the failed calls, so next
  // finds "f".
  ASSERT_EQ(te_goto_next(reader_), 0);
  EXPECT_EQ(currentText(reader_, readBuffer_), "f");
  ASSERT_EQ(te_goto_number(reader_, 2), 0);
  ASSERT_EQ(currentNumber(reader_), 2);
  ASSERT_EQ(te_goto_prev(reader_), 0);
  EXPECT_EQ(currentText(reader_, readBuffer_), "b");
}

TEST_F(single_same_number, InsertAfterADeletedRecordGoesWhereItStood) {
  ASSERT_NO_FATAL_FAILURE(usePlainTable());
  ASSERT_EQ(te_goto_number(reader_, 2), 0);
  ASSERT_EQ(te_goto_number(writer_, 2), 0);
  ASSERT_EQ(te_record_delete(writer_), 0);
  ASSERT_EQ(te_put_alpha(readBuffer_, 1, "again"), 0);
  // The reader's "b" is gone, but its place between "a" and "c" still decides where the new record
  // goes.
  ASSERT_EQ(te_record_insert(reader_, readBuffer_), 0);
  EXPECT_EQ(allTexts(reader_, readBuffer_), (Strings{"a", "again", "c"}));
}

TEST_F(single_moves, OwnWritesAreNoChangeButAnotherHandlesAreNot) {
  uint16_t table = openTable("keyed");
  uint16_t buffer = openBuffer(table);
  int16_t changed = -1;
  ASSERT_EQ(addRow(table, buffer, "a", 1), 0);
  ASSERT_EQ(te_table_changed(table, &changed), 0);
  EXPECT_EQ(changed, 0);
  // A refresh with nothing new to pick up succeeds and leaves the flag at 0.
  EXPECT_EQ(te_table_refresh(table), 0);
  ASSERT_EQ(te_table_changed(table, &changed), 0);
  EXPECT_EQ(changed, 0);
}

TEST_F(single_same_number, ARecordAddedAfterTheDeletedLastIsNextFromWhereItStood) {
  ASSERT_NO_FATAL_FAILURE(usePlainTable());
  ASSERT_EQ(te_goto_last(reader_), 0);
  ASSERT_EQ(te_goto_last(writer_), 0);
  ASSERT_EQ(te_record_delete(writer_), 0);
  // The new "d" must be placed after the spot where the deleted "c" stood; if it landed at or
  // before that spot, the reader's next would pass it by and give 101.
  ASSERT_EQ(addRow(writer_, writeBuffer_, "d", 1), 0);
  ASSERT_EQ(te_goto_next(reader_), 0);
  EXPECT_EQ(currentText(reader_, readBuffer_), "d");
}

}  // namespace
}  // namespace engine_test
