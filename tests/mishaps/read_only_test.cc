// read_only_test.cc: every engine operation on a read-only mount gives 22
// ("Table is write-protected") where it would write, leaves every file as
// it was, and the table is usable again once the mount is writable.
#include <sys/stat.h>

#include <map>

#include "folder_operations.h"
#include "mishap_support.h"

namespace mishaps {
namespace {

using engine_test::PeerState;
using namespace folder_ops;
namespace ops = engine_test::ops;

// Runs a list of table operations, one per test, against a small tmpfs that has been switched to
// read-only. Setup must build the table and its copy while the mount is still writable and flip it
// afterwards. The body then compares the folder before and after the operation, flips the mount
// back, and proves the table by opening, checking and extending it.
struct ReadOnlyCase {
  const char *name;
  int16_t (*run)(const std::string &folder);
  int16_t expected;
};

int16_t deleteTable(const std::string &folder) {
  return te_table_delete(tableIn(folder).c_str());
}

// The destination is the copy that SetUp leaves under the name other, so this case meets an
// existing table.
int16_t copyOver(const std::string &folder) {
  return te_table_copy(tableIn(folder).c_str(), (folder + "/other").c_str());
}

// Folds code and flag into one result: an engine error passes through, flag 1 becomes 0, and a
// table reported as missing becomes 1, so it cannot pass for success.
int16_t tableExists(const std::string &folder) {
  int16_t flag = 0;
  int16_t code = te_table_exists(tableIn(folder).c_str(), &flag);
  return code != 0 ? code : flag == 1 ? 0 : 1;
}

// Every file of `folder` with its size and modification time.
std::map<std::string, std::pair<off_t, long>> snapshot(const std::string &folder) {
  std::map<std::string, std::pair<off_t, long>> files;
  for (const std::string &name : folderEntries(folder)) {
    struct stat info {};
    // An entry whose stat fails gets no key. Times are joined into nanoseconds, 2 s and 5 ns
    // giving 2000000005, so a same-size rewrite within one second can still show.
    if (::stat((folder + "/" + name).c_str(), &info) == 0)
      files[name] = {info.st_size, info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1000000000L};
  }
  return files;
}

class ReadOnlyMount : public ::testing::TestWithParam<ReadOnlyCase> {
 protected:
  void SetUp() override {
    SKIP_ON_SERVER("a read-only mount under the table's files");
    if (!scratch_.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << scratch_.why();
    Reply made = inSession([&] {
      Reply reply = makeTable(tableIn(scratch_.path()), 20);
      if (reply.code == 0)
        reply.code =
            te_table_copy(tableIn(scratch_.path()).c_str(), scratch_.file("other").c_str());
      return reply;
    });
    ASSERT_EQ(made.code, 0) << made.text;
    if (!scratch_.setReadOnly(true))
      GTEST_SKIP() << "the tmpfs cannot be remounted read-only: " << std::strerror(errno);
  }
  ScratchMount scratch_{"4m"};
};

TEST_P(ReadOnlyMount, GivesWriteProtectedAndChangesNoFile) {
  const ReadOnlyCase &kase = GetParam();
  const std::string folder = scratch_.path();
  auto before = snapshot(folder);
  Reply run = inSession([&] { return Reply{kase.run(folder)}; });
  EXPECT_EQ(run.code, kase.expected);
  EXPECT_EQ(snapshot(folder), before) << "a file changed on the read-only mount";

  ASSERT_TRUE(scratch_.setReadOnly(false));
  Reply usable = inSession([&] {
    PeerState state{tableIn(folder)};
    Reply reply = ops::openTable(state, 0);
    if (reply.code == 0) reply = ops::checkEveryRecord(state, 0);
    // The add runs only if open and check both gave 0; otherwise the first failing reply is
    // reported.
    return reply.code == 0 ? ops::addRecord(state, 21) : reply;
  });
  EXPECT_EQ(usable.code, 0) << "once the mount is writable: " << usable.text;
}

// GoogleTest builds test names from the name field, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mishaps, ReadOnlyMount,
                         ::testing::Values(ReadOnlyCase{"exists", tableExists, 0},
                                           ReadOnlyCase{"open", openTable, 22},
                                           ReadOnlyCase{"create", createTable, 22},
                                           ReadOnlyCase{"delete", deleteTable, 22},
                                           ReadOnlyCase{"copy", copyTable, 22},
                                           ReadOnlyCase{"copy_over", copyOver, 22},
                                           ReadOnlyCase{"rename", renameTable, 22},
                                           ReadOnlyCase{"index_add", addIndex, 22},
                                           ReadOnlyCase{"key_drop", dropKey, 22}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mishaps
