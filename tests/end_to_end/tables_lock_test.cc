// tables_lock_test.cc: a table lock of one process seen by another process
// with its own session, on the real engine.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../tables/table_samples.h"
#include "library_fixture.h"
#include "zamtable.h"

namespace zt::testing {
namespace {

// One direction of talk between parent and child.
class Pipe {
 public:
  Pipe() {
    if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    closeReading();
    closeWriting();
  }
  void send(const std::string &text) {
    const std::string line = text + '\n';
    ssize_t ignored = ::write(ends_[1], line.data(), line.size());
    (void)ignored;
  }
  // The next line ("" at end of file).
  std::string receive() {
    std::string line;
    char c;
    while (::read(ends_[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void closeReading() { closeEnd(0); }
  void closeWriting() { closeEnd(1); }

 private:
  void closeEnd(int end) {
    if (ends_[end] != -1) ::close(ends_[end]);
    ends_[end] = -1;
  }
  int ends_[2];
};

const char *orNull(const char *text) {
  return text ? text : "null";
}

// The child: its own session as CHILD on the table LOCKED. On each request
// it asks for table lock 2 and answers with the result and PDXNETERROR.
[[noreturn]] void childAsksForTheLock(Pipe &requests, Pipe &answers) {
  ::alarm(60);  // never outlive a stuck parent
  requests.closeWriting();
  answers.closeReading();
  OrdersDefinition orders;
  DbTable table = closedTable("LOCKED", 2);
  if (requests.receive() != "open") ::_exit(2);
  if (PDXSTART("CHILD", 0, 0, nullptr, 0, 1, 0, 0, 0)) ::_exit(3);
  answers.send(orNull(PDXOPEN(&table, &orders.definition, 0)));
  while (requests.receive() == "lock") {
    const char *result = PDXLOCK(&table, 2);
    answers.send(std::string(orNull(result)) + "|" + PDXNETERROR());
    if (!result) PDXUNLOCK(&table);
  }
  PDXCLOSE(&table);
  PDXSTOP();
  ::_exit(0);
}

// The child is forked before this process starts a session of its own.
class TablesLockEndToEnd : public LibraryTest {
 protected:
  void SetUp() override {
    child_ = ::fork();
    ASSERT_NE(child_, -1);
    if (child_ == 0) childAsksForTheLock(requests_, answers_);
    requests_.closeReading();
    answers_.closeWriting();
  }
  void TearDown() override {
    PDXSTOP();                 // ends this process's session, whatever the test left open
    requests_.closeWriting();  // ends the child's loop
    int status = 0;
    ASSERT_EQ(::waitpid(child_, &status, 0), child_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  Pipe requests_, answers_;
  pid_t child_ = -1;
};

TEST_F(TablesLockEndToEnd, LockHeldHereRefusesTheOtherProcessNamingThisClient) {
  OrdersDefinition orders;
  ASSERT_EQ(PDXSTART("PARENT", 0, 0, nullptr, 0, 1, 0, 0, 0), nullptr);
  DbTable table = closedTable("LOCKED", 1);
  ASSERT_EQ(PDXOPEN(&table, &orders.definition, 0), nullptr);
  requests_.send("open");
  ASSERT_EQ(answers_.receive(), "null");

  ASSERT_EQ(PDXLOCK(&table, 2), nullptr);
  requests_.send("lock");
  EXPECT_EQ(answers_.receive(), "PDX:'LOCKED': Table is locked by PARENT|PARENT");

  ASSERT_EQ(PDXUNLOCK(&table), nullptr);
  requests_.send("lock");
  EXPECT_EQ(answers_.receive(), "null|PARENT") << "granted once released";

  EXPECT_EQ(PDXCLOSE(&table), nullptr);
}

}  // namespace
}  // namespace zt::testing
