// import_test.cc: `zamtab import` run as a user runs it: a CSV file
// imported into a new table dumps back as the same file; a row that does
// not fit stops the import naming its line and field, keeps the rows
// before it and writes nothing of itself; the progress bar.
#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

const std::string kSampleFields = "Name:A12,Age:S,Height:N,Born:D,Notes:M10";

class ImportTest : public ::testing::Test {
 protected:
  // Imports `csv` into a new table "people" keyed on Name.
  ToolRun importNew(const std::string &csv) {
    writeFile("people.csv", csv);
    return runTool({"import", "people", "people.csv", "--create", kSampleFields, "--key", "1"});
  }
  std::string dumpCsv() { return runTool({"dump", "people", "--format", "csv"}).out; }
  // Deletes "people" once a case that made it in a folder of its own is
  // done: on a server a folder is no part of a table's name, so the next
  // case's folder would hold the same table.
  void deletePeople() { EXPECT_EQ(runTool({"delete", "people"}).exitCode, 0); }
  zt::testing::TempDir dir_;
};

TEST_F(ImportTest, ImportThenDumpGivesTheFileBack) {
  const std::string csv = csvRecords(1, 4);
  const ToolRun run = importNew(csv);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Imported 4 rows into people.\n");
  EXPECT_EQ(dumpCsv(), csv);
}

TEST_F(ImportTest, RowsGoInByKeyWhateverTheirOrderInTheFile) {
  const std::string header = kCsvLines[0];
  ASSERT_EQ(importNew(header + kCsvLines[4] + kCsvLines[2] + kCsvLines[1]).exitCode, 0);
  writeFile("more.csv", header + kCsvLines[3]);
  const ToolRun more = runTool({"import", "people", "more.csv"});
  ASSERT_EQ(more.exitCode, 0) << more.err;
  EXPECT_EQ(more.out, "Imported 1 row into people.\n");
  EXPECT_EQ(dumpCsv(), csvRecords(1, 4));
}

TEST_F(ImportTest, ReadsTheCommonFormsOfCsv) {
  const std::string canonical = "Name,Age,Height,Born,Notes\r\nBo,1,,,\"a,\"\"b\"\"\"\r\n";
  const std::string forms[] = {
      "Name,Age,Height,Born,Notes\r\nBo,1,,,\"a,\"\"b\"\"\"\r\n",          // RFC 4180 itself
      "Name,Age,Height,Born,Notes\nBo,1,,,\"a,\"\"b\"\"\"\n",              // LF line ends
      "Name,Age,Height,Born,Notes\rBo,1,,,\"a,\"\"b\"\"\"",                // CR, no last line end
      "\xEF\xBB\xBFName,Age,Height,Born,Notes\nBo,1,,,\"a,\"\"b\"\"\"\n",  // byte order mark
      "Name,Age,Height,Born,Notes\n\nBo, 1 ,\"\",,\"a,\"\"b\"\"\"\n\n",    // empty lines, blanks
  };
  for (const std::string &form : forms) {
    zt::testing::TempDir caseDir;
    const ToolRun run = importNew(form);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(dumpCsv(), canonical) << form;
    deletePeople();
  }
}

TEST_F(ImportTest, ColumnsMayComeInAnyOrderAndLeaveFieldsOut) {
  ASSERT_EQ(importNew("born,NAME\n1990-01-02,Bo\n\n").exitCode, 0);
  EXPECT_EQ(dumpCsv(), "Name,Age,Height,Born,Notes\r\nBo,,,1990-01-02,\r\n");
}

TEST_F(ImportTest, ABadRowStopsTheImportNamingLineAndField) {
  const std::string header = kCsvLines[0];
  struct Case {
    std::string badRow;
    std::string message;  // after "zamtab: people.csv: "
  };
  const Case cases[] = {
      {"Ferdinand Magellan,1,,,\n",
       "line 3, field Name: is too long: 18 bytes, the field holds 12"},
      {"Bea,old,,,\n", "line 3, field Age: is not a whole number from -32767 to 32767: 'old'"},
      {"Bea,32768,,,\n", "line 3, field Age: is not a whole number from -32767 to 32767: '32768'"},
      {"Bea,,1.2.3,,\n", "line 3, field Height: is not a number: '1.2.3'"},
      {"Bea,,inf,,\n", "line 3, field Height: is not a number: 'inf'"},
      {"Bea,,,2023-02-29,\n", "line 3, field Born: is not a date (YYYY-MM-DD): '2023-02-29'"},
      {"Bea,,,12/03/2001,\n", "line 3, field Born: is not a date (YYYY-MM-DD): '12/03/2001'"},
      {"Bea,1,2\n", "line 3: 3 cells, the header names 5"},
      {"Ada,1,,,again\n", "line 3: Key violation"},
      {"Bea,\"unclosed,,,\n", "line 3: a quoted field is never closed"},
      {"Bea,1\"2,,,\n", "line 3: a quote inside a field that is not quoted"},
  };
  for (const Case &c : cases) {
    zt::testing::TempDir caseDir;
    ASSERT_EQ(importNew(header + kCsvLines[1]).exitCode, 0);
    const std::string before = dumpCsv();
    // The row before the bad one goes in; the bad one and the row after it
    // do not, not even in part.
    writeFile("bad.csv", header + "Cy,3,,,\n" + c.badRow + "Di,4,,,\n");
    const ToolRun run = runTool({"import", "people", "bad.csv"});
    EXPECT_EQ(run.exitCode, 1) << c.message;
    EXPECT_EQ(run.err, "zamtab: bad.csv: " + c.message + "; 1 row imported before it\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dumpCsv(), before + "Cy,3,,,\r\n") << c.message;
    ASSERT_EQ(runTool({"import", "people", "bad.csv"}).exitCode, 1);  // Cy now a duplicate
    EXPECT_EQ(dumpCsv(), before + "Cy,3,,,\r\n") << c.message;
    deletePeople();
  }
}

TEST_F(ImportTest, LineNumbersCountTheLinesOfQuotedFields) {
  writeFile("people.csv", std::string(kCsvLines[0]) + "Cy,1,,,\"two\r\nlines\"\r\nDi,,,1-1-1,\r\n");
  const ToolRun run = runTool({"import", "people", "people.csv", "--create", kSampleFields});
  EXPECT_EQ(run.err,
            "zamtab: people.csv: line 4, field Born: is not a date (YYYY-MM-DD): '1-1-1'; the "
            "table made by --create is removed again\n");
  for (const char *suffix : {".db", ".db-wal", ".db-shm", ".px", ".lck"})
    EXPECT_FALSE(std::ifstream(std::string("people") + suffix)) << suffix << " is left behind";
}

TEST_F(ImportTest, TheHeaderMustNameFieldsOfTheTable) {
  struct Case {
    std::string csv;
    std::string message;
  };
  const Case cases[] = {
      {"Name,Shoe\n",
       "zamtab: people.csv: line 1: the table has no field 'Shoe' (its fields: "
       "Name, Age, Height, Born, Notes)\n"},
      {"Name,name\n", "zamtab: people.csv: line 1: field 'name' is named twice\n"},
      {"", "zamtab: people.csv: the file has no header row\n"},
  };
  for (const Case &c : cases) {
    zt::testing::TempDir caseDir;
    const ToolRun run = importNew(c.csv);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.message);
  }
}

TEST_F(ImportTest, CreateRefusesBadDefinitions) {
  writeFile("people.csv", "Name\n");
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"--create", "Name:A300"},
       "zamtab: field 'Name' has type 'A300'; types are A1..A255, S, "
       "N, D, M1..M240\n"},
      {{"--create", "Name"}, "zamtab: field 'Name' is not of the form Name:TYPE\n"},
      {{"--create", "Name:A5", "--key", "2"}, "zamtab: --key 2: the table has only 1 field\n"},
      {{"--create", "Notes:M5", "--key", "1"},
       "zamtab: people: primary key: Cannot index on a Blob\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"import", "people", "people.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_NE(runTool({"info", "people"}).exitCode, 0) << "no table is left behind";
  }
}

TEST_F(ImportTest, CreateRefusesAnExistingTable) {
  ASSERT_EQ(importNew(csvRecords(1, 1)).exitCode, 0);
  const ToolRun run = importNew(csvRecords(2, 2));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "zamtab: people: the table exists already\n");
  EXPECT_EQ(dumpCsv(), csvRecords(1, 1));
}

TEST_F(ImportTest, AMissingInputFileIsAFailureNamingTheFile) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"import", "people", "absent.csv"}, "zamtab: absent.csv: No such file or directory\n"},
      {{"import", "people", "no/such/folder.csv", "--create", kSampleFields},
       "zamtab: no/such/folder.csv: No such file or directory\n"},
      {{"import", "people", ".", "--create", kSampleFields},
       "zamtab: .: cannot be read: Is a directory\n"},
  };
  for (const Case &c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, c.message);
    EXPECT_NE(runTool({"info", "people"}).exitCode, 0) << "no table is made";
  }
}

TEST_F(ImportTest, ProgressBarGoesToStandardError) {
  writeFile("people.csv", csvRecords(1, 4));
  const ToolRun run = runTool(
      {"import", "people", "people.csv", "--create", kSampleFields, "--progress", "always"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("\r["), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("%"), std::string::npos);
  EXPECT_EQ(run.out, "Imported 4 rows into people.\n");
  // Not on a terminal (here: a file), auto draws nothing.
  deletePeople();
  zt::testing::TempDir otherDir;
  EXPECT_EQ(importNew(csvRecords(1, 4)).err, "");
}

}  // namespace
}  // namespace zamtab::testing
