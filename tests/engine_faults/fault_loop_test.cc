// fault_loop_test.cc: every changing operation of the engine under file
// faults. For each operation, fault kind (read, write, sync, lock, full
// disk), once or persistent, and journal (write-ahead log or rollback), the
// loop fails the 1st, 2nd, 3rd ... file operation of that kind until the
// operation runs without meeting its fault. After each run the result is 0
// or a code of the error table (41 for a full disk), and once everything is
// closed and the fault cleared, every table file passes SQLite's integrity
// check, no temporary file is left, and the tables hold exactly the
// operations that reported success.
//
// With the tables on the server (TABENGINE_TEST_ON_SERVER=1) the same
// operations meet the server's faults instead (server_faults.h): the 1st,
// 2nd, 3rd ... statement they send fails on the server (once or from then
// on), or finds its connection cut; the results and the tables are
// checked the same way, and the server's catalog lists no table beside
// the ones that exist.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "error_text.h"
#include "fault_table.h"
#include "fault_vfs.h"
#include "server_catalog.h"
#include "server_faults.h"
#include "test_server.h"

namespace fault_loop {
namespace {

using fault_vfs::Kind;

enum class Journal { Wal, Rollback };

// The tables of one run: the table every run starts from, a second name
// (the new table of create, the destination of copy) and the handles an
// operation prepared.
struct Tables {
  std::string people;
  std::string other;
  uint16_t table = 0;
  uint16_t buffer = 0;
};

// Fault kinds an operation never meets in one journal mode, and why: the
// loop has no case for them, since no fault of theirs could be injected.
struct Unmet {
  Journal journal;
  std::vector<Kind> kinds;
  const char *why;
};

// An operation under faults.
struct Operation {
  const char *name;
  // Brings the tables to where the operation starts (no fault armed); 0
  // when that worked.
  std::function<int16_t(Tables &)> prepare;
  // The one engine call that runs under the fault.
  std::function<int16_t(Tables &)> run;
  // Checks the tables in a fresh session once everything was closed and
  // the fault cleared; `succeeded` tells whether run gave 0.
  std::function<void(const Tables &, bool succeeded)> check;
  // The kinds of file operation it never meets; every other case must
  // inject its fault at least once.
  std::vector<Unmet> unmet = {};
  // Why it sends the server no statement (null: it sends some), so that
  // the server's loop has no case for it.
  const char *noStatement = nullptr;
};

// Kept in the loop's table of every operation that commits one small
// transaction to the write-ahead log.
const Unmet kWalCommitDoesNotSync = {
    Journal::Wal, {Kind::Sync}, "a commit to the write-ahead log does not sync it"};

// ---- Checks -------------------------------------------------------------------

// Table `name` opened on index `indexNo` holds `expected`, in that order.
void expectRecords(const std::string &name, const Records &expected, int16_t indexNo = 0) {
  TableRead read = readTable(name, indexNo);
  EXPECT_EQ(read.code, 0) << "reading " << name << " on index " << indexNo;
  EXPECT_EQ(read.records, expected) << name << " on index " << indexNo;
}

// Table `name` counts as many records as `expected` holds, and each
// record number k leads to the k-th of them: the counted index agrees.
void expectNumbers(const std::string &name, const Records &expected) {
  uint16_t table = 0, buffer = 0;
  ASSERT_EQ(te_table_open(name.c_str(), &table, 0, 0), 0);
  ASSERT_EQ(te_buffer_open(table, &buffer), 0);
  int32_t count = -1;
  EXPECT_EQ(te_record_count(table, &count), 0);
  EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
  for (size_t k = 1; k <= expected.size(); ++k) {
    Record r;
    EXPECT_EQ(te_goto_number(table, static_cast<int32_t>(k)), 0) << "record number " << k;
    EXPECT_EQ(readCurrent(table, buffer, r), 0) << "record number " << k;
    EXPECT_EQ(r, expected[k - 1]) << "record number " << k;
  }
  EXPECT_EQ(te_table_close(table), 0);
}

void expectNoTable(const std::string &name) {
  int16_t exists = -1;
  EXPECT_EQ(te_table_exists(name.c_str(), &exists), 0);
  EXPECT_EQ(exists, 0) << name << " exists";
}

// The table every run starts from, with `added` in it too.
Records baselineWith(const Records &added) {
  Records records = baselineRecords();
  records.insert(records.end(), added.begin(), added.end());
  return sortedByKey(std::move(records));
}

// ... without the record of key `key`.
Records baselineWithout(int key) {
  Records records = baselineRecords();
  std::erase_if(records, [key](const Record &r) { return r.key == key; });
  return records;
}

// ... with the record of `changed`'s key replaced by it.
Records baselineReplacing(const Record &changed) {
  Records records = baselineRecords();
  for (Record &r : records)
    if (r.key == changed.key) r = changed;
  return records;
}

// ---- Preparations ---------------------------------------------------------------

// Opens the table every run starts from, with a record buffer.
int16_t openPeople(Tables &run) {
  int16_t code = te_table_open(run.people.c_str(), &run.table, 0, 0);
  if (code == 0) code = te_buffer_open(run.table, &run.buffer);
  return code;
}

// Opens the table and makes the record with key `key` current.
int16_t openOnKey(Tables &run, int key) {
  int16_t code = openPeople(run);
  if (code == 0) code = te_buffer_empty(run.buffer);
  if (code == 0) code = te_put_number(run.buffer, kKey, key);
  if (code == 0) code = te_search_key(run.table, run.buffer, 1, TE_SEARCH_FIRST);
  return code;
}

// Adds `r` through the prepared handles.
int16_t addRecord(Tables &run, const Record &r) {
  int16_t code = fillBuffer(run.buffer, r);
  return code == 0 ? te_record_add(run.table, run.buffer) : code;
}

int16_t createTable(const std::string &name) {
  return te_table_create(name.c_str(), kFieldCount, kFieldNames, kFieldTypes);
}

// Makes fields 1 to `fields` (at most 2) the primary key of `name`.
int16_t addPrimaryKey(const std::string &name, int16_t fields) {
  const int16_t list[] = {1, 2};
  return te_index_add(name.c_str(), fields, list, TE_INDEX_PRIMARY);
}

// Makes `other` an older keyed table of one record (key 50), for a copy to
// replace.
int16_t prepareOldCopy(Tables &run) {
  int16_t code = createTable(run.other);
  if (code == 0) code = addPrimaryKey(run.other, 1);
  uint16_t table = 0, buffer = 0;
  if (code == 0) code = te_table_open(run.other.c_str(), &table, 0, 0);
  if (code == 0) code = te_buffer_open(table, &buffer);
  if (code == 0) code = fillBuffer(buffer, makeRecord(50));
  if (code == 0) code = te_record_add(table, buffer);
  if (table) te_table_close(table);
  return code;
}

// The result of a search on the first two fields: 31 while the primary key
// has one field.
int16_t searchOnTwoFields(const std::string &name) {
  uint16_t table = 0, buffer = 0;
  int16_t code = te_table_open(name.c_str(), &table, 0, 0);
  if (code == 0) code = te_buffer_open(table, &buffer);
  if (code == 0) code = fillBuffer(buffer, makeRecord(4));
  if (code == 0) code = te_search_key(table, buffer, 2, TE_SEARCH_FIRST);
  if (table) te_table_close(table);
  return code;
}

int16_t nothingToPrepare(Tables &) {
  return 0;
}

const Record kAdded = makeRecord(100);
const Record kUpdated = makeRecord(2, 1);  // the record with the long note, changed
const int kDeletedKey = 7;
const Records kSaved = {makeRecord(200), makeRecord(201), makeRecord(202)};
// Added in one write batch, in an order that is not the key's, enough to
// split the table's one block of the counted index when the batch commits.
const Records kBatched = [] {
  Records records;
  for (int i = 0; i < 150; ++i) records.push_back(makeRecord(13 + i * 7 % 150));
  return records;
}();

const std::vector<Operation> &operations() {
  static const std::vector<Operation> all = {
      {"create", nothingToPrepare, [](Tables &run) { return createTable(run.other); },
       [](const Tables &run, bool succeeded) {
         expectRecords(run.people, baselineRecords());
         if (succeeded) {
           expectRecords(run.other, {});
         } else {
           expectNoTable(run.other);
         }
       }},
      {"add",
       [](Tables &run) {
         int16_t code = openPeople(run);
         return code == 0 ? fillBuffer(run.buffer, kAdded) : code;
       },
       [](Tables &run) { return te_record_add(run.table, run.buffer); },
       [](const Tables &run, bool succeeded) {
         expectRecords(run.people, succeeded ? baselineWith({kAdded}) : baselineRecords());
       },
       {kWalCommitDoesNotSync}},
      {"update",
       [](Tables &run) {
         int16_t code = openOnKey(run, static_cast<int>(kUpdated.key));
         return code == 0 ? fillBuffer(run.buffer, kUpdated) : code;
       },
       [](Tables &run) { return te_record_replace(run.table, run.buffer); },
       [](const Tables &run, bool succeeded) {
         expectRecords(run.people, succeeded ? baselineReplacing(kUpdated) : baselineRecords());
       },
       {kWalCommitDoesNotSync}},
      {"record_delete",
       [](Tables &run) { return openOnKey(run, kDeletedKey); },
       [](Tables &run) { return te_record_delete(run.table); },
       [](const Tables &run, bool succeeded) {
         expectRecords(run.people, succeeded ? baselineWithout(kDeletedKey) : baselineRecords());
       },
       {kWalCommitDoesNotSync}},
      {"table_delete",
       nothingToPrepare,
       [](Tables &run) { return te_table_delete(run.people.c_str()); },
       [](const Tables &run, bool succeeded) {
         if (succeeded) {
           expectNoTable(run.people);
           EXPECT_FALSE(fs::exists(run.people + ".px")) << "the stamp outlived its table";
         } else {
           expectRecords(run.people, baselineRecords());
         }
       },
       {{Journal::Rollback,
         {Kind::Write, Kind::DiskFull, Kind::Sync},
         "a table in the rollback journal's mode is taken offline without a change to its "
         "file"}}},
      {"secondary_index_add", nothingToPrepare,
       [](Tables &run) {
         const int16_t field = kCount;
         return te_index_add(run.people.c_str(), 1, &field, TE_INDEX_SECONDARY);
       },
       [](const Tables &run, bool succeeded) {
         expectRecords(run.people, baselineRecords());
         if (succeeded) {
           expectRecords(run.people, baselineRecords(), kCount);
         } else {
           uint16_t table = 0;
           EXPECT_EQ(te_table_open(run.people.c_str(), &table, kCount, 0), 121);
         }
       }},
      {"primary_key_add", nothingToPrepare,
       [](Tables &run) { return addPrimaryKey(run.people, 2); },
       [](const Tables &run, bool succeeded) {
         expectRecords(run.people, baselineRecords());
         int16_t search = searchOnTwoFields(run.people);
         if (succeeded) {
           EXPECT_EQ(search, 0) << "the key of two fields is not there";
         } else {
           EXPECT_EQ(search, 31) << "the key of one field did not stay";
         }
       }},
      {"copy", nothingToPrepare,
       [](Tables &run) { return te_table_copy(run.people.c_str(), run.other.c_str()); },
       [](const Tables &run, bool succeeded) {
         expectRecords(run.people, baselineRecords());
         if (succeeded) {
           expectRecords(run.other, baselineRecords());
         } else {
           expectNoTable(run.other);
         }
       }},
      {"copy_over_a_table", prepareOldCopy,
       [](Tables &run) { return te_table_copy(run.people.c_str(), run.other.c_str()); },
       [](const Tables &run, bool succeeded) {
         expectRecords(run.people, baselineRecords());
         expectRecords(run.other, succeeded ? baselineRecords() : Records{makeRecord(50)});
       }},
      {"batch_commit",
       [](Tables &run) {
         int16_t code = openPeople(run);
         if (code == 0) code = te_table_lock(run.table, TE_LOCK_FULL);
         if (code == 0) code = te_batch_begin(run.table);
         for (const Record &r : kBatched)
           if (code == 0) code = addRecord(run, r);
         return code;
       },
       [](Tables &run) { return te_batch_end(run.table, 1); },
       [](const Tables &run, bool succeeded) {
         Records expected = succeeded ? baselineWith(kBatched) : baselineRecords();
         expectRecords(run.people, expected);
         expectNumbers(run.people, expected);
       },
       {{Journal::Wal,
         {Kind::Sync, Kind::Lock},
         "the batch holds the write lock from its begin, and a commit to the write-ahead log "
         "does not sync it"}}},
      {"save",
       [](Tables &run) {
         int16_t code = openPeople(run);
         for (const Record &r : kSaved)
           if (code == 0) code = addRecord(run, r);
         return code;
       },
       [](Tables &) { return te_save(); },
       [](const Tables &run, bool) {
         // The adds reported success before the save: they stay whatever
         // the save gave.
         expectRecords(run.people, baselineWith(kSaved));
       },
       {{Journal::Rollback,
         {Kind::Read, Kind::Write, Kind::Sync, Kind::Lock, Kind::DiskFull},
         "each commit to the rollback journal was durable already: a save touches no file"}},
       "each commit on the server was durable already: a save sends nothing"},
  };
  return all;
}

// ---- The loop ---------------------------------------------------------------------

// True when `code` is 0 or has a row of the error table.
bool inErrorTable(int16_t code) {
  const char *text = zt::lookupErrorText(code);
  return std::strcmp(text, "Undefined errorcode") != 0 &&
         std::strncmp(text, "Internal error no: ", 19) != 0;
}

// Makes the sessions started from now on keep tables in `journal`.
void useJournal(Journal journal) {
  if (journal == Journal::Rollback)
    setenv("TABENGINE_JOURNAL", "rollback", 1);
  else
    unsetenv("TABENGINE_JOURNAL");
}

// Starts the engine session of a run or of its checks.
void startSession() {
  ASSERT_EQ(te_session_start("FAULTS", TE_SHARE_SHARED), 0);
}

// Makes the table every run starts from as `name`, in the journal mode of
// `journal`.
void buildBaseline(const std::string &name, Journal journal) {
  useJournal(journal);
  ASSERT_NO_FATAL_FAILURE(startSession());
  Tables run{name, ""};
  ASSERT_EQ(createTable(run.people), 0);
  ASSERT_EQ(addPrimaryKey(run.people, 1), 0);
  const int16_t label = kLabel;
  ASSERT_EQ(te_index_add(run.people.c_str(), 1, &label, TE_INDEX_SECONDARY), 0);
  ASSERT_EQ(openPeople(run), 0);
  for (const Record &r : baselineRecords()) ASSERT_EQ(addRecord(run, r), 0) << r;
  ASSERT_EQ(te_session_end(), 0);
}

// What every run's result must be: 0, or a code of the error table; 0
// when the fault never fired.
void expectResult(int16_t code, bool fired) {
  EXPECT_TRUE(inErrorTable(code)) << "result " << code;
  if (!fired) {
    EXPECT_EQ(code, 0) << "the run without a fault failed";
  }
}

// Runs `once` for n = 1, 2, ... (it gives whether the fault fired at the
// n-th operation) until a run meets no fault; at least one must have.
void loopUntilClear(const std::function<bool(uint64_t)> &once) {
  uint64_t firedRuns = 0;
  for (uint64_t n = 1;; ++n) {
    bool fired = once(n);
    if (::testing::Test::HasFailure()) return;
    if (!fired) break;
    ++firedRuns;
    ASSERT_LT(n, 100000u) << "the operation never ran clear of its fault";
  }
  EXPECT_GT(firedRuns, 0u) << "no fault was ever injected";
  ::testing::Test::RecordProperty("faulted_runs", std::to_string(firedRuns));
}

using Param = std::tuple<size_t, Kind, bool, Journal>;

class FaultLoop : public ::testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fault_vfs::install());
    // Refused locks and busy files come back quickly.
    setenv("TABENGINE_LOCK_WAIT_MS", "50", 1);
    for (Journal journal : {Journal::Wal, Journal::Rollback}) {
      baselines()[static_cast<size_t>(journal)] =
          std::make_unique<Folder>(journal == Journal::Wal ? "wal" : "rollback");
      ASSERT_NO_FATAL_FAILURE(
          buildBaseline(baselines()[static_cast<size_t>(journal)]->file("people"), journal));
    }
  }
  static void TearDownTestSuite() {
    for (auto &baseline : baselines()) baseline.reset();
    unsetenv("TABENGINE_JOURNAL");
    unsetenv("TABENGINE_LOCK_WAIT_MS");
  }
  static std::unique_ptr<Folder> (&baselines())[2] {
    static std::unique_ptr<Folder> folders[2];
    return folders;
  }

  // One run with the n-th operation of the armed kind failing: gives
  // whether the fault fired. Checks everything the file header promises.
  bool runOnce(const Operation &operation, Kind kind, uint64_t n, bool persistent,
               Journal journal) {
    SCOPED_TRACE(std::string(operation.name) + " with " + fault_vfs::kindName(kind) + " fault at " +
                 std::to_string(n) + (persistent ? " and after" : " once"));
    work_.refillFrom(baselines()[static_cast<size_t>(journal)]->path());
    Tables run{work_.file("people"), work_.file("other")};
    startSession();
    EXPECT_EQ(operation.prepare(run), 0) << "preparing";
    fault_vfs::arm(kind, n, persistent);
    int16_t code = operation.run(run);
    fault_vfs::disarm();
    bool fired = fault_vfs::fired();
    EXPECT_EQ(te_session_end(), 0);

    expectResult(code, fired);
    if (kind == Kind::DiskFull && code != 0) {
      EXPECT_EQ(code, 41);
    }
    for (const char *table : {"people.db", "other.db"}) {
      if (fs::exists(work_.file(table))) {
        EXPECT_EQ(integrityOf(work_.file(table)), "ok") << table;
      }
    }
    EXPECT_EQ(leftoverFiles(work_.path()), std::vector<std::string>{});
    startSession();
    operation.check(run, code == 0);
    EXPECT_EQ(te_session_end(), 0);
    return fired;
  }

  Folder work_{"run"};
};

TEST_P(FaultLoop, EveryFailureLeavesTheTablesWholeAndTrue) {
  const auto &[index, kind, persistent, journal] = GetParam();
  const Operation &operation = operations()[index];
  SKIP_ON_SERVER("faults of SQLite's file operations on the table's files");
  useJournal(journal);
  // Copies of the bindings: clang before 16 cannot capture a structured
  // binding in a lambda.
  loopUntilClear([&, kind = kind, persistent = persistent, journal = journal](uint64_t n) {
    return runOnce(operation, kind, n, persistent, journal);
  });
}

std::string paramName(const ::testing::TestParamInfo<Param> &info) {
  const auto &[index, kind, persistent, journal] = info.param;
  std::string name = std::string(operations()[index].name) + "_" + fault_vfs::kindName(kind) +
                     (persistent ? "_persistent" : "_once") +
                     (journal == Journal::Wal ? "_wal" : "_rollback");
  for (char &c : name)
    if (c == ' ') c = '_';
  return name;
}

// True when `operation` never meets faults of `kind` in `journal`.
bool isUnmet(const Operation &operation, Kind kind, Journal journal) {
  return std::any_of(operation.unmet.begin(), operation.unmet.end(), [&](const Unmet &unmet) {
    return unmet.journal == journal &&
           std::find(unmet.kinds.begin(), unmet.kinds.end(), kind) != unmet.kinds.end();
  });
}

// Every operation, fault kind, once or persistent, and journal, but for
// the kinds an operation never meets.
std::vector<Param> faultCases() {
  std::vector<Param> cases;
  for (size_t index = 0; index < operations().size(); ++index)
    for (Kind kind : {Kind::Read, Kind::Write, Kind::Sync, Kind::Lock, Kind::DiskFull})
      for (bool persistent : {false, true})
        for (Journal journal : {Journal::Wal, Journal::Rollback})
          if (!isUnmet(operations()[index], kind, journal))
            cases.emplace_back(index, kind, persistent, journal);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(engine_faults, FaultLoop, ::testing::ValuesIn(faultCases()), paramName);

// ---- The server's faults ------------------------------------------------------

using ServerParam = std::tuple<size_t, server_faults::Kind, bool>;

// The tables on the server: each run starts from a copy of the baseline.
class ServerFaultLoop : public ::testing::TestWithParam<ServerParam> {
 protected:
  void SetUp() override {
    if (!zt::testing::testsOnServer())
      GTEST_SKIP() << "faults of the server's statements, for tables on the server";
    setenv("TABENGINE_LOCK_WAIT_MS", "50", 1);
    ASSERT_NO_FATAL_FAILURE(buildBaseline(kBaseline, Journal::Wal));
  }
  void TearDown() override { unsetenv("TABENGINE_LOCK_WAIT_MS"); }

  // Makes the tables of a run: `people` a copy of the baseline, no `other`.
  static void startRun(const Tables &run) {
    for (const std::string *name : {&run.people, &run.other}) {
      int16_t exists = 0;
      EXPECT_EQ(te_table_exists(name->c_str(), &exists), 0);
      if (exists) {
        EXPECT_EQ(te_table_delete(name->c_str()), 0) << *name;
      }
    }
    EXPECT_EQ(te_table_copy(kBaseline, run.people.c_str()), 0);
  }

  // One run with the n-th statement meeting the fault: gives whether it
  // did. Checks everything the file header promises.
  bool runOnce(const Operation &operation, server_faults::Kind kind, uint64_t n, bool persistent) {
    SCOPED_TRACE(std::string(operation.name) + " with " + server_faults::kindName(kind) +
                 " fault at statement " + std::to_string(n) +
                 (persistent ? " and after" : " once"));
    Tables run{"people", "other"};
    startSession();
    startRun(run);
    EXPECT_EQ(operation.prepare(run), 0) << "preparing";
    server_faults::arm(kind, n, persistent);
    int16_t code = operation.run(run);
    server_faults::disarm();
    bool fired = server_faults::fired();
    te_session_end();  // whatever a cut connection left it to say
    expectResult(code, fired);
    startSession();
    operation.check(run, code == 0);
    std::vector<std::string> expected = {kBaseline};
    for (const std::string *name : {&run.people, &run.other}) {
      int16_t exists = 0;
      EXPECT_EQ(te_table_exists(name->c_str(), &exists), 0);
      if (exists) expected.push_back(*name);
    }
    EXPECT_EQ(te_session_end(), 0);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(zt::testing::serverTableNames(), expected);
    return fired;
  }

  static constexpr const char *kBaseline = "baseline";
};

TEST_P(ServerFaultLoop, EveryFailureLeavesTheTablesWholeAndTrue) {
  const auto &[index, kind, persistent] = GetParam();
  const Operation &operation = operations()[index];
  loopUntilClear([&, kind = kind, persistent = persistent](uint64_t n) {
    return runOnce(operation, kind, n, persistent);
  });
}

std::string serverParamName(const ::testing::TestParamInfo<ServerParam> &info) {
  const auto &[index, kind, persistent] = info.param;
  return std::string(operations()[index].name) + "_" + server_faults::kindName(kind) +
         (persistent ? "_persistent" : "_once") + "_server";
}

// Every operation that sends statements, with a statement that fails once
// or from then on, and with its connection cut once (a connection lost in
// the middle of the operation; a server that stays away is the server
// restart tests' concern).
std::vector<ServerParam> serverFaultCases() {
  std::vector<ServerParam> cases;
  for (size_t index = 0; index < operations().size(); ++index) {
    if (operations()[index].noStatement) continue;
    cases.emplace_back(index, server_faults::Kind::Statement, false);
    cases.emplace_back(index, server_faults::Kind::Statement, true);
    cases.emplace_back(index, server_faults::Kind::Connection, false);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(engine_faults, ServerFaultLoop, ::testing::ValuesIn(serverFaultCases()),
                         serverParamName);

}  // namespace
}  // namespace fault_loop
