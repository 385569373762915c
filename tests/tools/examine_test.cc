// examine_test.cc: the engine's examination interface that zamtab is built
// on, called directly: what it reports of a table, its registry and its
// integrity, its errors, and that reports are freed exactly once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

// Each test gets its own sample table, so it may remove or overwrite the table's files.
class ExamineTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSampleTable("people"); }
  zt::testing::TempDir dir_;
};

// Copies the counted array into a vector, so that a comparison covers the number of fields and
// their order at once.
std::vector<int16_t> fieldsOf(const TeIndexInfo &index) {
  return std::vector<int16_t>(index.fields, index.fields + index.fieldCount);
}

TEST_F(ExamineTest, TableGivesFieldsIndexesCountAndFiles) {
  SKIP_ON_SERVER("the table's files listed");
  TestSession session;
  TeTableInfo *info = nullptr;
  ASSERT_EQ(te_examine_table("people", &info), TE_OK);
  // An assertion rather than an expectation, as the lines below index the array and mustn't run
  // past its end; the other counts are treated in the same way.
  ASSERT_EQ(info->fieldCount, 5);
  EXPECT_STREQ(info->fields[0].name, "Name");
  EXPECT_STREQ(info->fields[0].type, "A12");
  EXPECT_EQ(info->fields[0].kind, TE_FIELD_ALPHA);
  EXPECT_EQ(info->fields[0].width, 12);
  EXPECT_EQ(info->fields[1].kind, TE_FIELD_SHORT);
  EXPECT_EQ(info->fields[2].kind, TE_FIELD_NUMBER);
  EXPECT_EQ(info->fields[3].kind, TE_FIELD_DATE);
  EXPECT_EQ(info->fields[4].kind, TE_FIELD_MEMO);
  EXPECT_EQ(info->fields[4].width, 10);
  ASSERT_EQ(info->indexCount, 3);
  // An index's number is not its place in the array: the primary key is 0, the index on the single
  // field Born has that field's number 4, and the composite one has 6.
  EXPECT_EQ(info->indexes[0].number, 0);
  EXPECT_EQ(fieldsOf(info->indexes[0]), std::vector<int16_t>{1});
  EXPECT_EQ(info->indexes[1].number, 4);
  EXPECT_STREQ(info->indexes[1].name, "Born");
  EXPECT_EQ(info->indexes[1].composite, 0);
  EXPECT_EQ(info->indexes[2].number, 6);
  EXPECT_STREQ(info->indexes[2].name, "AgeName");
  // The order matters: Age is field 2 and comes first in the key, then Name.
  EXPECT_EQ(fieldsOf(info->indexes[2]), (std::vector<int16_t>{2, 1}));
  EXPECT_EQ(info->indexes[2].composite, 1);
  EXPECT_EQ(info->indexes[2].caseSensitive, 0);
  EXPECT_EQ(info->indexes[2].maintained, 1);
  // recordCount means something only when countResult is TE_OK; the next test shows the other
  // case.
  EXPECT_EQ(info->countResult, TE_OK);
  EXPECT_EQ(info->recordCount, 4);
  std::vector<std::string> files;
  for (int32_t i = 0; i < info->fileCount; ++i) files.push_back(info->files[i].path);
  EXPECT_EQ(files, (std::vector<std::string>{"people.db", "people.px", "people.lck"}));
  EXPECT_EQ(te_examine_free(info), TE_OK);
}

// Without its stamp file the table can't be opened to count its records, but its structure can
// still be read. The call itself therefore succeeds, and the reason goes into countResult.
TEST_F(ExamineTest, ATableThatDoesNotOpenGivesWhyInsteadOfACount) {
  SKIP_ON_SERVER("the stamp file NAME.px removed");
  ASSERT_EQ(std::remove("people.px"), 0);
  TestSession session;
  TeTableInfo *info = nullptr;
  ASSERT_EQ(te_examine_table("people", &info), TE_OK);
  EXPECT_EQ(info->countResult, TE_ERR_PRIMARY_INDEX_OUT_OF_DATE);
  EXPECT_EQ(info->fieldCount, 5);
  te_examine_free(info);
}

TEST_F(ExamineTest, ErrorsWriteNothing) {
  SKIP_ON_SERVER("a file NAME.db that is no table");
  TeTableInfo *info = nullptr;
  TeLockReport *locks = nullptr;
  TeCheckReport *check = nullptr;
  // Has to come before the session is made, since it tests the call without one.
  EXPECT_EQ(te_examine_table("people", &info), TE_ERR_NOT_INITIALIZED);
  TestSession session;
  writeFile("junk.db", "this is no database, nor any table of the engine, at all\n");
  struct Case {
    const char *name;
    int16_t result;
  };
  // Null is a wrong argument, while an empty string is a wrong name. A file that exists but holds
  // no table is reported as corrupted, not as missing.
  const Case cases[] = {
      {nullptr, TE_ERR_INVALID_ARGUMENT},
      {"", TE_ERR_INVALID_TABLE_NAME},
      {"missing", TE_ERR_TABLE_NOT_FOUND},
      {"junk", TE_ERR_TABLE_CORRUPTED},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(te_examine_table(c.name, &info), c.result) << (c.name ? c.name : "null");
    EXPECT_EQ(te_examine_locks(c.name, &locks), c.result) << (c.name ? c.name : "null");
    EXPECT_EQ(te_examine_check(c.name, 10, 5, &check), c.result) << (c.name ? c.name : "null");
  }
  EXPECT_EQ(te_examine_table("people", nullptr), TE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(te_examine_locks("people", nullptr), TE_ERR_INVALID_ARGUMENT);
  // The two numbers have limits: 0 is too low for the first and 1001 too high for the second,
  // while the 10 and 5 used elsewhere are accepted.
  EXPECT_EQ(te_examine_check("people", 0, 5, &check), TE_ERR_OUT_OF_RANGE);
  EXPECT_EQ(te_examine_check("people", 10, 1001, &check), TE_ERR_OUT_OF_RANGE);
  // The pointers started as null and were passed to every failing call, so they are still null
  // only if none of those calls wrote a report.
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(locks, nullptr);
  EXPECT_EQ(check, nullptr);
}

// The caller owns a report until te_examine_free. It stays readable after the session that made it
// has ended, and it can be freed without a session.
TEST_F(ExamineTest, AReportIsFreedOnceAndOutlivesTheSession) {
  TeTableInfo *info = nullptr;
  {
    TestSession session;
    ASSERT_EQ(te_examine_table("people", &info), TE_OK);
  }
  EXPECT_STREQ(info->fields[0].name, "Name");
  // The address of a local variable stands for a pointer that te_examine_free never handed out as
  // a report. It is refused, as is a second free of the same report, while null is accepted and
  // does nothing.
  int local = 0;
  EXPECT_EQ(te_examine_free(&local), TE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(te_examine_free(nullptr), TE_OK);
  EXPECT_EQ(te_examine_free(info), TE_OK);
  EXPECT_EQ(te_examine_free(info), TE_ERR_INVALID_ARGUMENT);
}

TEST(ExamineFieldType, ReadsTypesAsTableCreateDoes) {
  struct Case {
    const char *text;
    int16_t result;
    int32_t kind;
    int32_t width;
  };
  // The letter may be in either case and zeros may lead the width, as in A0010 for 10. A goes up
  // to 255, while M241 is already too wide. A needs a width and S takes none, and A000000010 is
  // refused although its value would be 10.
  const Case cases[] = {
      {"A0010", TE_OK, TE_FIELD_ALPHA, 10},    {"a255", TE_OK, TE_FIELD_ALPHA, 255},
      {"M40", TE_OK, TE_FIELD_MEMO, 40},       {"s", TE_OK, TE_FIELD_SHORT, 0},
      {"N", TE_OK, TE_FIELD_NUMBER, 0},        {"D", TE_OK, TE_FIELD_DATE, 0},
      {"A256", TE_ERR_INVALID_ARGUMENT, 0, 0}, {"M241", TE_ERR_INVALID_ARGUMENT, 0, 0},
      {"A", TE_ERR_INVALID_ARGUMENT, 0, 0},    {"", TE_ERR_INVALID_ARGUMENT, 0, 0},
      {"S1", TE_ERR_INVALID_ARGUMENT, 0, 0},   {"A000000010", TE_ERR_INVALID_ARGUMENT, 0, 0},
  };
  for (const Case &c : cases) {
    // Starting from -1, which is no expected result, shows that a refused type leaves both outputs
    // untouched.
    int32_t kind = -1, width = -1;
    EXPECT_EQ(te_examine_field_type(c.text, &kind, &width), c.result) << c.text;
    EXPECT_EQ(kind, c.result == TE_OK ? c.kind : -1) << c.text;
    EXPECT_EQ(width, c.result == TE_OK ? c.width : -1) << c.text;
  }
  int32_t kind = 0;
  EXPECT_EQ(te_examine_field_type(nullptr, &kind, &kind), TE_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(te_examine_field_type("S", nullptr, &kind), TE_ERR_INVALID_ARGUMENT);
}

TEST_F(ExamineTest, LocksGiveHoldersAndTheLockedRecordsKey) {
  TestSession session("KEEPER");
  uint16_t table = 0, lock = 0;
  ASSERT_EQ(te_table_open("people", &table, 0, 0), TE_OK);
  ASSERT_EQ(te_table_lock(table, TE_LOCK_WRITE), TE_OK);
  // A record lock applies to the current record, so the handle has to be moved to one first.
  ASSERT_EQ(te_goto_first(table), TE_OK);
  ASSERT_EQ(te_record_lock(table, &lock), TE_OK);
  TeLockReport *report = nullptr;
  ASSERT_EQ(te_examine_locks("people", &report), TE_OK);
  ASSERT_EQ(report->sessionCount, 1);
  EXPECT_STREQ(report->sessions[0].holder.client, "KEEPER");
  EXPECT_EQ(report->sessions[0].holder.alive, 1);
  EXPECT_GT(report->sessions[0].holder.since, 0);
  ASSERT_EQ(report->tableLockCount, 1);
  EXPECT_EQ(report->tableLocks[0].type, TE_LOCK_WRITE);
  EXPECT_EQ(report->tableLocks[0].count, 1);
  ASSERT_EQ(report->recordLockCount, 1);
  // A locked record is described by its key, not by all its fields: the key is Name alone, so
  // there is one value, Ada.
  const TeRecordLockInfo &record = report->recordLocks[0];
  EXPECT_EQ(record.found, 1);
  ASSERT_EQ(record.valueCount, 1);
  EXPECT_STREQ(record.values[0].name, "Name");
  EXPECT_EQ(record.values[0].kind, TE_FIELD_ALPHA);
  EXPECT_STREQ(record.values[0].text, "Ada");
  te_examine_free(report);
  // Closing the handle is enough to remove the session's entry and both locks, even though the
  // session goes on. The counts can't be negative, so a sum of 0 means that each is 0.
  te_table_close(table);
  ASSERT_EQ(te_examine_locks("people", &report), TE_OK);
  EXPECT_EQ(report->sessionCount + report->tableLockCount + report->recordLockCount, 0);
  te_examine_free(report);
}

TEST_F(ExamineTest, CheckAndRebuild) {
  TestSession session;
  TeCheckReport *report = nullptr;
  ASSERT_EQ(te_examine_check("people", 10, 5, &report), TE_OK);
  EXPECT_EQ(report->storageProblemCount, 0);
  EXPECT_EQ(report->openResult, TE_OK);
  std::vector<int16_t> walked;
  for (int32_t i = 0; i < report->indexCount; ++i) {
    walked.push_back(report->indexes[i].number);
    EXPECT_EQ(report->indexes[i].problemCount, 0);
  }
  // Every index is walked, the primary key first and then by number.
  EXPECT_EQ(walked, (std::vector<int16_t>{0, 4, 6}));
  te_examine_free(report);

  EXPECT_EQ(te_examine_rebuild_index("people", 9), TE_ERR_INDEX_NOT_FOUND);
  // Spoils the stamp file. Rebuilding index 0 writes it anew, and the open that follows succeeds
  // only because of that.
  writeFile("people.px", "not a stamp\n");
  EXPECT_EQ(te_examine_rebuild_index("people", 0), TE_OK);
  uint16_t table = 0;
  ASSERT_EQ(te_table_open("people", &table, 0, 0), TE_OK);
  // A rebuild is refused while the table is open, even in the same session, and goes through once
  // the handle is closed.
  EXPECT_EQ(te_examine_rebuild_index("people", 4), TE_ERR_TABLE_IS_OPEN);
  te_table_close(table);
  EXPECT_EQ(te_examine_rebuild_index("people", 4), TE_OK);
}

// Numbers that belong to no code, below or above 0, all get the same text instead of a null
// pointer, so a caller can print the result unchecked.
TEST(ResultText, NamesEveryCodeAndNothingElse) {
  EXPECT_STREQ(te_result_text(TE_OK), "No error");
  EXPECT_STREQ(te_result_text(TE_ERR_TABLE_LOCKED), "Table is locked");
  EXPECT_STREQ(te_result_text(TE_ERR_TABLE_NOT_FOUND), "Table was not found");
  EXPECT_STREQ(te_result_text(TE_ERR_SYSTEM_ERROR), "General System error");
  EXPECT_STREQ(te_result_text(-7), "Undefined errorcode");
  EXPECT_STREQ(te_result_text(1), "Undefined errorcode");
}

}  // namespace
}  // namespace zamtab::testing
