// info_dump_test.cc: `zamtab info` and `zamtab dump` run as a user runs
// them, on a small table with every field kind, blank values and memo
// texts: their whole outputs, the record range options, and the errors
// for a missing table and bad arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

// Compares what the tool prints with text written out in full, so a changed blank, column width or
// line end fails a test. The fixture's tests share one sample table of four records, made afresh
// for each test, and only read it through runTool. The tests outside the fixture make a folder of
// their own: one stores a row of awkward bytes through the engine and dumps it, the others check
// how arguments are refused and that help is given.
class InfoDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSampleTable("people"); }
  zt::testing::TempDir dir_;
};

TEST_F(InfoDumpTest, InfoShowsFieldsIndexesCountAndFiles) {
  SKIP_ON_SERVER("the table's files listed");
  const ToolRun run = runTool({"info", "people"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The text stops at the "Files:" heading because the sizes below it are not fixed. Columns are
  // as wide as their longest entry: the six dashes under Name come from "Height".
  const std::string expected =
      "Table: people\n"
      "Records: 4\n"
      "\n"
      "Fields:\n"
      "No  Name    Type\n"
      "--  ------  ----\n"
      " 1  Name    A12\n"
      " 2  Age     S\n"
      " 3  Height  N\n"
      " 4  Born    D\n"
      " 5  Notes   M10\n"
      "\n"
      "Indexes:\n"
      "No  Name           Fields     Kind\n"
      "--  -------------  ---------  -----------------------\n"
      " 0  (primary key)  Name       primary\n"
      " 4  Born           Born       secondary\n"
      " 6  AgeName        Age, Name  composite, ignores case\n"
      "\n"
      "Files:\n";
  // Only the leading part is compared; substr clips when the output is shorter, so a truncated
  // output fails here instead of throwing.
  ASSERT_EQ(run.out.substr(0, expected.size()), expected);
  // Sizes vary with the SQLite version: each listed size is the file's own.
  const std::vector<std::string> files = sectionLines(run.out, "Files:");
  ASSERT_GE(files.size(), 2u);
  std::vector<std::string> names;
  // File entries start at the third line of the section; the two before them are skipped.
  for (size_t i = 2; i < files.size(); ++i) {
    std::istringstream line(files[i]);
    std::string name;
    uint64_t size = 0;
    // Extraction splits at blanks, and a size that is not a number leaves 0, which the comparison
    // with the file's real size then catches.
    line >> name >> size;
    struct stat info {};
    ASSERT_EQ(stat(name.c_str(), &info), 0) << name;
    EXPECT_EQ(size, static_cast<uint64_t>(info.st_size)) << name;
    names.push_back(name);
  }
  // Comparing whole vectors fixes the order too, and fails if a further file, such as a leftover
  // people.db-wal, is listed.
  EXPECT_EQ(names, (std::vector<std::string>{"people.db", "people.px", "people.lck"}));
}

TEST_F(InfoDumpTest, DumpAsTableAlignsColumnsAndCutsMemos) {
  const ToolRun run = runTool({"dump", "people"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Notes is M10, and the view shows ten characters and then "...". In record 4 the line break
  // counts as one of them and is shown as a blank: "Line one" is 8, the blank 9, "l" 10. "Short"
  // fits and stays whole, and a row whose last cells are blank ends without padding.
  EXPECT_EQ(run.out,
            "#  Name          Age  Height        Born  Notes\n"
            "-  ------------  ---  ------  ----------  -------------\n"
            "1  Ada            36    1.65  1815-12-10  Wrote the ...\n"
            "2  Alan           41          1912-06-23\n"
            "3  Grace                1.55              Short\n"
            "4  Zu, Chongzhi   70  0.0017  0429-01-01  Line one l...\n");
}

TEST_F(InfoDumpTest, DumpAsCsvGivesMemosWholeAndBlanksEmpty) {
  const ToolRun run = runTool({"dump", "people", "--format", "csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, csvRecords(1, 4));
}

TEST_F(InfoDumpTest, DumpAsJsonGivesNullForBlanks) {
  const ToolRun run = runTool({"dump", "people", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Numbers stand bare while dates are quoted strings, and the line break inside the last memo
  // must come out as the two characters \n.
  EXPECT_EQ(run.out,
            "[\n"
            "  {\"Name\": \"Ada\", \"Age\": 36, \"Height\": 1.65, \"Born\": \"1815-12-10\", "
            "\"Notes\": \"Wrote the first program, \\\"Note G\\\"\"},\n"
            "  {\"Name\": \"Alan\", \"Age\": 41, \"Height\": null, \"Born\": \"1912-06-23\", "
            "\"Notes\": null},\n"
            "  {\"Name\": \"Grace\", \"Age\": null, \"Height\": 1.55, \"Born\": null, "
            "\"Notes\": \"Short\"},\n"
            "  {\"Name\": \"Zu, Chongzhi\", \"Age\": 70, \"Height\": 0.0017, \"Born\": "
            "\"0429-01-01\", \"Notes\": \"Line one\\nline two\"}\n"
            "]\n");
}

TEST_F(InfoDumpTest, FromAndCountChooseTheRecords) {
  struct Case {
    std::vector<std::string> range;
    int first, last;  // the records shown
  };
  // A first record above the last stands for no records, as in 5 to 4. Starting one past the end
  // or asking for zero records is no error, and a count of 9 from record 4 stops at the table's
  // end.
  const Case cases[] = {
      {{"--from", "2"}, 2, 4},
      {{"--count", "1"}, 1, 1},
      {{"--from", "3", "--count", "1"}, 3, 3},
      {{"--from", "4", "--count", "9"}, 4, 4},
      {{"--from", "5"}, 5, 4},
      {{"--count", "0"}, 1, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"dump", "people", "--format", "csv"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The message reads range[1], so each case needs at least one option with its value.
    EXPECT_EQ(run.out, csvRecords(c.first, c.last)) << c.range[0] << " " << c.range[1];
  }
}

TEST_F(InfoDumpTest, EmptyRangeInJsonIsAnEmptyArray) {
  const ToolRun run = runTool({"dump", "people", "--format", "json", "--from", "5"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "[]\n");
}

TEST_F(InfoDumpTest, TheDataFileNameServesAsTableName) {
  const ToolRun run = runTool({"dump", "people.db", "--count", "1", "--format", "csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, 5), "Name,");
}

TEST(DumpText, JsonAndTableViewShowAnyBytesSafely) {
  zt::testing::TempDir dir;
  {
    // The inner block ends the session before the tool opens the table from its own process.
    TestSession session;
    const char *names[] = {"Text"};
    const char *types[] = {"A20"};
    must(te_table_create("odd", 1, names, types), "create");
    uint16_t table = 0, buffer = 0;
    must(te_table_open("odd", &table, 0, 0), "open");
    must(te_buffer_open(table, &buffer), "buffer");
    // The text is 16 bytes, within A20: two control characters, a lone \xff that is not valid
    // UTF-8, a two-byte é, a quote and a backslash. The escape \x01 ends at the "t" because that
    // is no hex digit.
    must(te_put_alpha(buffer, 1, "\x01tab\there \xff \xc3\xa9\"\\"), "put");
    must(te_record_add(table, buffer), "add");
    te_table_close(table);
  }
  const ToolRun json = runTool({"dump", "odd", "--format", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, "[\n  {\"Text\": \"\\u0001tab\\there \\u00ff \xc3\xa9\\\"\\\\\"}\n]\n");
  const ToolRun view = runTool({"dump", "odd"});
  ASSERT_EQ(view.exitCode, 0) << view.err;
  // Both control characters turn into blanks so that the row stays on one line; the other bytes
  // are printed raw. The rule is 15 dashes for 16 bytes, as é takes one column.
  EXPECT_EQ(view.out,
            "#  Text\n"
            "-  ---------------\n"
            "1   tab here \xff \xc3\xa9\"\\\n");
}

TEST(ToolArguments, ClearErrorsAndExitCodes) {
  zt::testing::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;  // a part of standard error
  };
  // With both the table and nofile.csv absent, the import error has to name the file.
  const Case cases[] = {
      {{}, "A subcommand is required"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"info"}, "TABLE is required"},
      {{"info", "missing"}, "zamtab: missing: Table was not found"},
      {{"dump", "missing"}, "zamtab: missing: Table was not found"},
      {{"check", "missing"}, "zamtab: missing: Table was not found"},
      {{"locks", "missing"}, "zamtab: missing: Table was not found"},
      {{"info", ""}, "zamtab: the table name is empty"},
      {{"dump", "missing", "--format", "xml"}, "--format: xml not in {table,csv,json}"},
      {{"dump", "missing", "--from", "0"}, "--from"},
      {{"dump", "missing", "--count", "many"}, "--count"},
      {{"import", "missing", "nofile.csv"}, "nofile.csv"},
      {{"import", "missing", "--key", "1"}, "FILE is required"},
  };
  for (const Case &c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_NE(run.exitCode, 0) << c.error;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // Errors must leave standard output empty, so a program reading a dump through a pipe never
    // takes a message for data.
    EXPECT_EQ(run.out, "") << c.error;
  }
}

TEST(ToolArguments, EveryCommandHasHelp) {
  zt::testing::TempDir dir;
  const std::vector<std::vector<std::string>> helps{
      {"--help"},           {"info", "--help"},  {"dump", "--help"},
      {"import", "--help"}, {"check", "--help"}, {"locks", "--help"},
  };
  for (const auto &args : helps) {
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 0) << args[0];
    EXPECT_NE(run.out.find("Usage: zamtab"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace zamtab::testing
