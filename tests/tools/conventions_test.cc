// conventions_test.cc: zamtab keeps the conventions of command-line tools,
// run as a user runs it: --version, "-" for standard input and output,
// "zamtab: " before every error, its documented exit codes (64 wrong
// usage, 3 a table in use by another session), a failed write to standard
// output is a failure, copy/rename/delete refuse a table in use naming
// the session, --format json, no control character from a file on the
// terminal, and columns aligned by the width a terminal gives characters.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tool_test_support.h"

namespace zamtab::testing {
namespace {

// gtest makes a new fixture object for every test, so a row imported or a file removed by one test
// doesn't reach the next. dir_ is constructed before SetUp runs, so the sample table is made once
// the temporary directory exists. The table has four records, a primary key on Name, index 4 on
// Born and the composite index 6 on Age and Name; the expected texts below depend on that.
class ConventionsTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSampleTable("people"); }
  zt::testing::TempDir dir_;
};

// A session of this test program that holds table `name` while it lives:
// opened from a session that is single-user (exclusive) or shared with a
// full table lock.
class Holder {
 public:
  // The two ways of holding lead to two different refusals. A single-user session needs no lock,
  // and others meet a sharing violation; a shared session keeps others out only through the full
  // lock, and they are told that KEEPER has it. The order is fixed: the open needs a session and
  // the lock needs the open handle.
  Holder(const char *name, bool exclusive) {
    must(te_session_start("KEEPER", exclusive ? TE_SHARE_SINGLE : TE_SHARE_SHARED), "start");
    must(te_table_open(name, &table_, TE_OPEN_PRIMARY_ORDER, 0), "open");
    if (!exclusive) must(te_table_lock(table_, TE_LOCK_FULL), "full lock");
  }
  // Ending the session also gives up the open table and its lock, so neither is released by hand.
  // Tests that go on to use the table rely on the holder's scope having ended.
  ~Holder() { te_session_end(); }
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;

 private:
  uint16_t table_ = 0;
};

// Tries to open the file for reading, so a file that is there but can't be read counts as absent.
bool exists(const std::string &path) {
  return static_cast<bool>(std::ifstream(path));
}

// No table is made here, although several cases name people. Exit code 64 therefore also shows
// that the arguments are judged before the table is looked up, since a missing table gives exit
// code 1.
TEST(ToolConventions, VersionAndUsageErrors) {
  zt::testing::TempDir dir;
  const ToolRun version = runTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 can match only at the start of the string, which makes it a prefix test;
  // the same form is used on the error text below.
  EXPECT_EQ(version.out.rfind("zamtab ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.back(), '\n');
  // One case for each way of going wrong: no command, an unknown command, a missing table, an
  // argument too many, an unknown format for dump and for info, a record number below 1, and a
  // copy without its target.
  const std::vector<std::vector<std::string>> usages{
      {},
      {"frobnicate"},
      {"info"},
      {"info", "people", "extra"},
      {"dump", "people", "--format", "xml"},
      {"dump", "people", "--from", "0"},
      {"info", "people", "--format", "yaml"},
      {"copy", "people"},
  };
  for (const auto &args : usages) {
    const ToolRun run = runTool(args);
    // The first case has no arguments, so args[0] would read past the end of an empty vector.
    const std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(run.exitCode, 64) << shown << ": " << run.err;
    EXPECT_EQ(run.err.rfind("zamtab: ", 0), 0u) << run.err;
    // A usage error leaves standard output empty, so a script that pipes the output on never takes
    // the message for data.
    EXPECT_EQ(run.out, "") << shown;
  }
}

// On Linux every write to /dev/full fails with ENOSPC, which is where the expected system text
// comes from. Output this short may sit in a buffer until the end, so a command has to check the
// last flush too and can't rely on the result of each print.
TEST_F(ConventionsTest, AFailedWriteToStandardOutputIsAFailure) {
  const std::vector<std::vector<std::string>> commands{
      {"dump", "people"},
      {"dump", "people", "--format", "csv"},
      {"dump", "people", "--format", "json"},
      {"info", "people"},
      {"locks", "people"},
      {"check", "people"},
      {"info", "people", "--format", "json"},
  };
  for (const auto &args : commands) {
    // The second and third arguments of runTool are the files that become standard input and
    // standard output.
    const ToolRun run = runTool(args, "/dev/null", "/dev/full");
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_EQ(run.err, "zamtab: standard output: cannot be written: No space left on device\n")
        << args[0];
  }
}

TEST_F(ConventionsTest, DashIsStandardInputAndOutput) {
  // The row gives only Name and Age; Height, Born and Notes stay empty. The file serves two
  // imports, first into the existing table and then into one that --create makes from its field
  // list.
  writeFile("more.csv", std::string(kCsvLines[0]) + "Bea,7,,,\r\n");
  const ToolRun imported = runTool({"import", "people", "-"}, "more.csv");
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "Imported 1 row into people.\n");
  const ToolRun created =
      runTool({"import", "copied", "-", "--create", "Name:A12,Age:S,Height:N,Born:D,Notes:M10"},
              "more.csv");
  ASSERT_EQ(created.exitCode, 0) << created.err;
  writeFile("bad.csv", "Name,Age\nCy,old\n");
  const ToolRun bad = runTool({"import", "people", "-"}, "bad.csv");
  EXPECT_EQ(bad.err,
            "zamtab: standard input: line 2, field Age: is not a whole number from -32767 to "
            "32767: 'old'; 0 rows imported before it\n");

  // With --output the data goes to the file alone and standard output stays empty. The same dump
  // to "-" must then give the very bytes that the file holds.
  const ToolRun toFile = runTool({"dump", "people", "--format", "csv", "--output", "out.csv"});
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  const std::string dumped = zt::testing::readFile("out.csv");
  EXPECT_EQ(runTool({"dump", "people", "--format", "csv", "--output", "-"}).out, dumped);
  // The imported row comes back with its empty fields still empty and its line ending as CR LF.
  EXPECT_NE(dumped.find("Bea,7,,,\r\n"), std::string::npos) << dumped;
}

// Exit code 3 means that the table couldn't be checked whole, which is neither sound (0) nor
// damaged (2). A script can then try again later instead of repairing a table that has nothing
// wrong with it.
TEST_F(ConventionsTest, CheckTellsATableInUseFromADamagedOne) {
  struct Case {
    bool exclusive;
    std::string indexes;  // the report's line on the indexes
  };
  const Case cases[] = {
      {true, "indexes: not checked: the table is in use by another session: Sharing violation\n"},
      {false,
       "indexes: not checked: the table is in use by another session: Table is locked by "
       "KEEPER\n"},
  };
  for (const Case &c : cases) {
    // Declared inside the loop so that each holder is gone before the next one opens the table,
    // and before the last check below, which expects to find it free.
    Holder holder("people", c.exclusive);
    const ToolRun run = runTool({"check", "people"});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    // The report still goes to standard output and gives the reason on its line for the indexes,
    // while the advice to check again goes to standard error.
    EXPECT_NE(run.out.find(c.indexes), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("problem"), std::string::npos) << run.out;
    EXPECT_EQ(run.err,
              "zamtab: people: in use by another session, not checked whole; check it again "
              "when it is free\n");
  }
  EXPECT_EQ(runTool({"check", "people"}).exitCode, 0);
}

// The steps build on one another: twin is made, replaced and renamed to other, and other is then
// deleted. Changing one step changes what the later ones find.
TEST_F(ConventionsTest, CopyRenameAndDelete) {
  // All four records of people as CSV; a copy or a renamed table must dump exactly this text.
  const std::string records = csvRecords(1, 4);
  ToolRun run = runTool({"copy", "people", "twin"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Copied people to twin.\n");
  EXPECT_EQ(runTool({"dump", "twin", "--format", "csv"}).out, records);
  // The target exists now, so a plain copy is refused with exit code 1 and only --replace
  // overwrites it.
  run = runTool({"copy", "people", "twin"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "zamtab: twin: the table exists already; --replace replaces it\n");
  EXPECT_EQ(runTool({"copy", "people", "twin", "--replace"}).exitCode, 0);

  run = runTool({"rename", "twin", "other"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Renamed twin to other.\n");
  EXPECT_FALSE(exists("twin.db"));
  EXPECT_EQ(runTool({"dump", "other", "--format", "csv"}).out, records);
  // A rename onto an existing table is refused, and other has to survive the refusal because the
  // next step deletes it.
  run = runTool({"rename", "other", "people"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "zamtab: people: the table exists already\n");

  run = runTool({"delete", "other"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Deleted other.\n");
  // The data file, the stamp file and the lock file have to go together; none may be left behind
  // under the deleted name.
  for (const char *suffix : {".db", ".px", ".lck"})
    EXPECT_FALSE(exists(std::string("other") + suffix));
  // With the source gone, all three commands fail alike with exit code 1, and the message names
  // the source, not the target x.
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"delete", "other"}, {"rename", "other", "x"}, {"copy", "other", "x"}}) {
    run = runTool(args);
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_EQ(run.err, "zamtab: other: Table was not found\n") << args[0];
  }
}

TEST_F(ConventionsTest, ATableInUseIsNotCopiedOverRenamedOrDeleted) {
  ASSERT_EQ(runTool({"copy", "people", "twin"}).exitCode, 0);
  // Only twin is held. people stays free, so the refused copy can only be due to its target.
  Holder holder("twin", false);
  const std::string refusal = "Unable to perform operation on open table; open in session KEEPER\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"delete", "twin"}, "zamtab: twin: " + refusal},
      {{"rename", "twin", "other"}, "zamtab: twin: " + refusal},
      {{"copy", "people", "twin", "--replace"}, "zamtab: twin: " + refusal},
  };
  // A table in use gives exit code 3, unlike the exit code 1 for a table that is missing or in the
  // way, and the message always names the held table, even when it is the target of the copy.
  for (const Case &c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.exitCode, 3) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
  // A refusal must also leave everything as it was: twin can still be examined while it is locked,
  // and no table named other has come into being.
  EXPECT_EQ(runTool({"info", "twin"}).exitCode, 0) << "the table in use is gone";
  EXPECT_NE(runTool({"info", "other"}).exitCode, 0) << "the table in use was renamed";
  // A table in use may be the source of a copy: it is a snapshot.
  EXPECT_EQ(runTool({"copy", "twin", "third"}).exitCode, 0);
}

TEST_F(ConventionsTest, InfoLocksAndCheckAsJson) {
  SKIP_ON_SERVER("the table's files listed and its stamp file NAME.px removed");
  const ToolRun info = runTool({"info", "people", "--format", "json"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // The expected text stops just before the size of the first file, which the test doesn't fix.
  // Only this prefix and the closing brackets are compared, so the sizes and the rest of the file
  // list stay open.
  const std::string expected =
      "{\"table\": \"people\", \"records\": 4, \"recordsUnknown\": null, \"fields\": ["
      "{\"number\": 1, \"name\": \"Name\", \"type\": \"A12\"}, "
      "{\"number\": 2, \"name\": \"Age\", \"type\": \"S\"}, "
      "{\"number\": 3, \"name\": \"Height\", \"type\": \"N\"}, "
      "{\"number\": 4, \"name\": \"Born\", \"type\": \"D\"}, "
      "{\"number\": 5, \"name\": \"Notes\", \"type\": \"M10\"}], \"indexes\": ["
      "{\"number\": 0, \"name\": \"\", \"fields\": [\"Name\"], \"kind\": \"primary\", "
      "\"caseSensitive\": true, \"maintained\": true}, "
      "{\"number\": 4, \"name\": \"Born\", \"fields\": [\"Born\"], \"kind\": \"secondary\", "
      "\"caseSensitive\": true, \"maintained\": true}, "
      "{\"number\": 6, \"name\": \"AgeName\", \"fields\": [\"Age\", \"Name\"], \"kind\": "
      "\"composite\", \"caseSensitive\": false, \"maintained\": true}], \"files\": [{\"path\": "
      "\"people.db\", \"bytes\": ";
  EXPECT_EQ(info.out.substr(0, expected.size()), expected);
  EXPECT_EQ(info.out.substr(info.out.size() - 4), "}]}\n");

  {
    // The block ends the session, and with it the guard lock and the record lock, before check
    // runs; otherwise check would find the table in use.
    TestSession session("KEEPER");
    uint16_t table = 0, lock = 0;
    must(te_table_open("people", &table, 0, 0), "open");
    must(te_table_lock(table, TE_LOCK_GUARD), "guard");
    // te_record_lock locks the record the handle stands on. The first in key order is Ada, which
    // the report shows as Name=Ada.
    must(te_goto_first(table), "first");
    must(te_record_lock(table, &lock), "record lock");
    const ToolRun locks = runTool({"locks", "people", "--format", "json"});
    ASSERT_EQ(locks.exitCode, 0) << locks.err;
    // Times vary from run to run, so they are matched by their form only. [^}]* can't run past the
    // end of one object, and regex_match has to cover the whole output, so a second session or
    // lock would make the test fail.
    const std::regex shape(
        "\\{\"table\": \"people\", "
        "\"sessions\": \\[\\{\"mode\": \"shared\", \"client\": \"KEEPER\", \"since\": "
        "\"[0-9: -]+\", \"sinceSeconds\": [0-9]+, \"alive\": true\\}\\], "
        "\"tableLocks\": \\[\\{\"type\": 3, \"typeName\": \"guard\", \"count\": 1, \"client\": "
        "\"KEEPER\", [^}]*\"alive\": true\\}\\], "
        "\"recordLocks\": \\[\\{\"record\": \"Name=Ada\", \"client\": \"KEEPER\", "
        "[^}]*\\}\\]\\}\n");
    EXPECT_TRUE(std::regex_match(locks.out, shape)) << locks.out;
  }

  const ToolRun check = runTool({"check", "people", "--format", "json"});
  ASSERT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out,
            "{\"table\": \"people\", \"check\": {\"storage\": [], \"stamp\": \"ok\", "
            "\"openResult\": 0, \"openText\": \"No error\", \"inUse\": false, \"indexes\": ["
            "{\"number\": 0, \"label\": \"index 0, primary key on Name\", \"problems\": []}, "
            "{\"number\": 4, \"label\": \"index 4, secondary on Born\", \"problems\": []}, "
            "{\"number\": 6, \"label\": \"index 6, composite AgeName on Age, Name\", "
            "\"problems\": []}], \"sound\": true}, \"rebuilt\": [], \"afterRepair\": null}\n");
  // Without its stamp file the table counts as damaged, so check exits with 2. With --repair the
  // primary key and the stamp are rebuilt and the table is checked again; the exit code is then
  // that of the second check, and afterRepair is no longer null.
  ASSERT_EQ(std::remove("people.px"), 0);
  const ToolRun damaged = runTool({"check", "people", "--format", "json"});
  EXPECT_EQ(damaged.exitCode, 2);
  EXPECT_NE(damaged.out.find("\"stamp\": \"missing or out of date\""), std::string::npos)
      << damaged.out;
  const ToolRun repaired = runTool({"check", "people", "--format", "json", "--repair"});
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  EXPECT_NE(repaired.out.find("\"rebuilt\": [\"the primary key and its stamp\"], "
                              "\"afterRepair\": {\"storage\": []"),
            std::string::npos)
      << repaired.out;
}

TEST_F(ConventionsTest, NoControlCharacterFromAFileReachesTheTerminal) {
  // Here the escape sequence is in a header name, which the message quotes; further down it is in
  // a value.
  writeFile("evil.csv", "Name,\x1b[2JAge\n");
  ToolRun run = runTool({"import", "people", "evil.csv"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "zamtab: evil.csv: line 1: the table has no field '\\x1b[2JAge' (its fields: Name, "
            "Age, Height, Born, Notes)\n");
  writeFile("evil.csv", "Name,Age\nCy,\x1b]0;owned\x07\xc2\x9b\n");
  run = runTool({"import", "people", "evil.csv"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "zamtab: evil.csv: line 2, field Age: is not a whole number from -32767 to 32767: "
            "'\\x1b]0;owned\\x07\\u009b'; 0 rows imported before it\n");
  {
    // Puts the characters into a record through the engine itself. The name is 10 bytes long and
    // so fits the A12 field whole.
    TestSession session;
    uint16_t table = 0, buffer = 0;
    must(te_table_open("people", &table, 0, 0), "open");
    must(te_buffer_open(table, &buffer), "buffer");
    must(te_put_alpha(buffer, 1, "Esc\x1b[31m\xc2\x9b"), "put");
    must(te_record_add(table, buffer), "add");
    te_table_close(table);
  }
  // The output is captured here and not shown on a terminal, yet both formats escape: for them it
  // doesn't depend on where the output goes.
  for (const char *format : {"table", "json"}) {
    const std::string out = runTool({"dump", "people", "--format", format}).out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << format;
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << format;
  }
  // CSV goes into a file as it is, and to a terminal (here the one that
  // script(1) makes) with its control characters escaped.
  EXPECT_NE(runTool({"dump", "people", "--format", "csv"}).out.find("Esc\x1b[31m\xc2\x9b"),
            std::string::npos);
  // script gives dump a terminal as its standard output and passes what appears there on to its
  // own, which goes into terminal.out. -e hands on the exit status of dump, so a failed dump fails
  // the assertion below, and the typescript itself is thrown away into /dev/null.
  const std::string onTerminal =
      "script -qec '" + zamtabPath() + " dump people --format csv' /dev/null > terminal.out";
  ASSERT_EQ(std::system(onTerminal.c_str()), 0);
  const std::string shown = zt::testing::readFile("terminal.out");
  EXPECT_NE(shown.find("Esc\\x1b[31m\\u009b"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

// Padding has to count terminal columns, not bytes or code points. The third word is 6 bytes and 4
// code points but 3 columns wide.
TEST(ToolConventions, ColumnsAlignByTheTerminalsCharacterWidths) {
  zt::testing::TempDir dir;
  {
    TestSession session;
    const char *names[] = {"Word", "N"};
    const char *types[] = {"A20", "S"};
    must(te_table_create("words", 2, names, types), "create");
    uint16_t table = 0, buffer = 0;
    must(te_table_open("words", &table, 0, 0), "open");
    must(te_buffer_open(table, &buffer), "buffer");
    for (const char *word : {"\xe6\x97\xa5\xe6\x9c\xac", "abc", "e\xcc\x81t\xc3\xa9"}) {
      must(te_buffer_empty(buffer), "empty");
      must(te_put_alpha(buffer, 1, word), "put");
      must(te_put_short(buffer, 2, 1), "put");
      must(te_record_add(table, buffer), "add");
    }
    te_table_close(table);
  }
  const ToolRun run = runTool({"dump", "words"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 日本 takes four columns; e + combining acute + t + é takes three.
  EXPECT_EQ(run.out,
            "#  Word  N\n"
            "-  ----  -\n"
            "1  \xe6\x97\xa5\xe6\x9c\xac  1\n"
            "2  abc   1\n"
            "3  e\xcc\x81t\xc3\xa9   1\n");
}

}  // namespace
}  // namespace zamtab::testing
