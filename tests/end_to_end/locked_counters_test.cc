// locked_counters_test.cc: many users updating the same few counters with
// a locked read and a write, at a lock wait of a few milliseconds. Every
// update a write reports done is stored once, and none that was stored is
// reported failed: the counters add up to the updates reported.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "table_definition.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

constexpr int kUsers = 4;
constexpr int kCounters = 3;
constexpr int32_t kUpdatesEach = 400;

#pragma pack(push, 1)
struct Counter {
  char name[11];
  double count;
};
#pragma pack(pop)

// COUNTERS: NAME (A10, the key) and COUNT (N).
struct CountersDefinition : TableDefinition {
  CountersDefinition() : TableDefinition({{"NAME", "A10"}, {"COUNT", "N"}}, {1}) {}
};

// Opens COUNTERS in `openMode` (1 creates it) into `table`; the error text
// or null.
const char *openCounters(DbTable &table, int8_t openMode) {
  static CountersDefinition counters;
  table = DbTable{};
  std::strcpy(table.name, "COUNTERS");
  table.openMode = openMode;
  return PDXOPEN(&table, &counters.definition, 0);
}

// One user's run: kUpdatesEach updates by locked read and write, spread
// over the counters, trying again at once when a counter is locked by
// another user. Writes to `report` how many updates of each counter its
// writes reported done, then the first failure's text ("" when none).
// Exit code 0 when it ran to the end.
int runUser(int user, int report) {
  std::string name = "USER" + std::to_string(user);
  std::string failure;
  int32_t done[kCounters] = {};
  if (const char *e = PDXSTART(name.c_str(), 0, 0, nullptr, 0, 1, 0, 0, 0)) failure = e;
  DbTable table;
  if (failure.empty())
    if (const char *e = openCounters(table, 2)) failure = e;
  for (int32_t i = 0; failure.empty() && done[0] + done[1] + done[2] < kUpdatesEach; ++i) {
    const int k = (i + user) % kCounters;
    Counter counter{};
    if (const char *e = PDXREAD(&table, k + 1, &counter, PDX_READ_LOCK, 0)) {
      if (std::strstr(e, "Record is locked") == nullptr) failure = std::string("read: ") + e;
      continue;
    }
    counter.count += 1;
    if (const char *e = PDXWRITE(&table, 0, &counter))
      failure = std::string("write: ") + e;
    else
      ++done[k];
  }
  if (failure.empty())
    if (const char *e = PDXCLOSE(&table)) failure = std::string("close: ") + e;
  PDXSTOP();
  char line[400];
  int n = std::snprintf(line, sizeof line, "%d %d %d %.300s\n", done[0], done[1], done[2],
                        failure.c_str());
  return ::write(report, line, size_t(n)) == n ? 0 : 3;
}

class LockedCounters : public LibraryTest {
 protected:
  void SetUp() override {
    ::setenv("TABENGINE_LOCK_WAIT_MS", "5", 1);
    ASSERT_EQ(PDXSTART("SETUP", 0, 0, nullptr, 0, 1, 0, 0, 0), nullptr);
    DbTable table;
    ASSERT_EQ(openCounters(table, 1), nullptr);
    for (int k = 0; k < kCounters; ++k) {
      Counter counter{};
      std::snprintf(counter.name, sizeof counter.name, "C%d", k);
      ASSERT_EQ(PDXWRITE(&table, PDX_NEW_RECORD, &counter), nullptr);
    }
    ASSERT_EQ(PDXCLOSE(&table), nullptr);
    ASSERT_EQ(PDXSTOP(), nullptr);
  }
  void TearDown() override { ::unsetenv("TABENGINE_LOCK_WAIT_MS"); }
};

TEST_F(LockedCounters, EveryReportedUpdateIsStoredOnceAndNoStoredOneFails) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  std::vector<pid_t> users;
  for (int user = 0; user < kUsers; ++user) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeEnds[0]);
      ::_exit(runUser(user, pipeEnds[1]));
    }
    users.push_back(pid);
  }
  ::close(pipeEnds[1]);
  FILE *reports = ::fdopen(pipeEnds[0], "r");
  ASSERT_NE(reports, nullptr);
  int32_t reported[kCounters] = {};
  char line[400];
  int lines = 0;
  while (std::fgets(line, sizeof line, reports)) {
    ++lines;
    int32_t done[kCounters] = {};
    int used = 0;
    ASSERT_EQ(std::sscanf(line, "%d %d %d %n", &done[0], &done[1], &done[2], &used), 3) << line;
    std::string failure(line + used);
    if (!failure.empty() && failure.back() == '\n') failure.pop_back();
    EXPECT_EQ(failure, "") << "a user's update failed";
    for (int k = 0; k < kCounters; ++k) reported[k] += done[k];
  }
  std::fclose(reports);
  for (pid_t pid : users) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
  EXPECT_EQ(lines, kUsers);

  ASSERT_EQ(PDXSTART("CHECK", 0, 0, nullptr, 0, 1, 0, 0, 0), nullptr);
  DbTable table;
  ASSERT_EQ(openCounters(table, 2), nullptr);
  for (int k = 0; k < kCounters; ++k) {
    Counter counter{};
    ASSERT_EQ(PDXREAD(&table, k + 1, &counter, 0, 0), nullptr);
    const double stored = counter.count;  // a copy: the field is not aligned
    EXPECT_EQ(stored, reported[k]) << "counter " << k;
  }
  EXPECT_EQ(PDXCLOSE(&table), nullptr);
  EXPECT_EQ(PDXSTOP(), nullptr);
}

}  // namespace
}  // namespace zt::testing
