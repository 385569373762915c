// full_disk_test.cc: every engine operation on a full disk (a small tmpfs
// filled to the last byte) gives 41 when it needs room it cannot have,
// never another failure, leaves the tables whole, and the tables are
// usable again once space is freed.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "folder_operations.h"
#include "mishap_support.h"

namespace mishaps {
namespace {

using engine_test::PeerState;
using namespace folder_ops;
namespace ops = engine_test::ops;

constexpr int32_t kRecords = 40;

// Fills the file system of `path` until nothing more can be written.
void fillUp(const std::string &path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<char> chunk(65536, 'x');
  for (size_t size = chunk.size(); size > 0; size /= 2)
    while (::write(fd, chunk.data(), size) == ssize_t(size)) {
    }
  ::close(fd);
}

// Opens `name`, checks that it holds kRecords whole records plus `more`
// added, and closes it.
Reply checkWhole(const std::string &name) {
  PeerState state{name};
  Reply reply = ops::openTable(state, 0);
  if (reply.code != 0) return reply;
  Reply count = ops::recordCount(state, 0);
  if (count.code == 0 && count.value < kRecords) count.code = 1;
  reply = count.code != 0 ? count : ops::checkEveryRecord(state, 0);
  te_table_close(state.table);
  return reply;
}

// One operation on the full disk and the results it may give: 41 when it
// needs room, 0 when it happens to need none.
struct FullDiskCase {
  const char *name;
  int16_t (*run)(const std::string &folder);
  bool needsRoom;  // only 41 will do
};

// Adds records with a large memo-free label until the disk refuses one.
int16_t addRecords(const std::string &folder) {
  PeerState state{tableIn(folder)};
  Reply reply = ops::openTable(state, 0);
  for (int32_t key = kRecords + 1; reply.code == 0 && key < 100000; ++key)
    reply = ops::addRecord(state, key);
  return reply.code;
}

int16_t replaceRecords(const std::string &folder) {
  PeerState state{tableIn(folder)};
  Reply reply = ops::openTable(state, 0);
  for (int32_t n = 1; reply.code == 0 && n <= kRecords * 50; ++n) {
    reply = ops::gotoNumber(state, (n - 1) % kRecords + 1);
    if (reply.code == 0) reply = ops::bumpCurrent(state, 0);
  }
  return reply.code;
}

int16_t lockRecords(const std::string &folder) {
  PeerState state{tableIn(folder)};
  Reply reply = ops::openTable(state, 0);
  if (reply.code == 0) reply = ops::lockEveryRecord(state, 0);
  return reply.code;
}

int16_t deleteTable(const std::string &folder) {
  return te_table_delete((folder + "/doomed").c_str());
}

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {
 protected:
  void SetUp() override {
    SKIP_ON_SERVER(
        "a full disk under the table's files; the server's own disk is none of the engine's");
    if (!scratch_.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << scratch_.why();
    Reply made = inSession([&] {
      Reply reply = makeTable(tableIn(scratch_.path()), kRecords);
      if (reply.code == 0)
        reply.code = te_table_copy(tableIn(scratch_.path()).c_str(), doomed().c_str());
      return reply;
    });
    ASSERT_EQ(made.code, 0) << made.text;
    ASSERT_NO_FATAL_FAILURE(fillUp(scratch_.file("filler")));
  }
  std::string doomed() const { return scratch_.file("doomed"); }
  ScratchMount scratch_{"2m"};
};

TEST_P(FullDisk, GivesDiskFullAndTheTableIsUsableOnceSpaceIsFreed) {
  const FullDiskCase &kase = GetParam();
  const std::string folder = scratch_.path();
  Reply run = inSession([&] { return Reply{kase.run(folder)}; });
  RecordProperty("result", run.code);
  if (kase.needsRoom) {
    EXPECT_EQ(run.code, 41);
  } else {
    EXPECT_TRUE(run.code == 0 || run.code == 41) << "result " << run.code;
  }

  ASSERT_EQ(::unlink(scratch_.file("filler").c_str()), 0);
  Reply whole = inSession([&] { return checkWhole(tableIn(folder)); });
  EXPECT_EQ(whole.code, 0) << "once space is freed: " << whole.text;
  Reply added = inSession([&] {
    PeerState state{tableIn(folder)};
    Reply reply = ops::openTable(state, 0);
    return reply.code == 0 ? ops::addRecord(state, 100000) : reply;
  });
  EXPECT_EQ(added.code, 0) << "no record can be added once space is freed";
  if (run.code != 0 && std::string(kase.name) == "delete") {
    EXPECT_TRUE(folderEntries(folder).count("doomed.db")) << "a failed delete removed the table";
  }
  std::set<std::string> left = temporaryFiles(folder);
  EXPECT_TRUE(left.empty()) << *left.begin() << " was left";
}

INSTANTIATE_TEST_SUITE_P(Mishaps, FullDisk,
                         ::testing::Values(FullDiskCase{"open", openTable, false},
                                           FullDiskCase{"add", addRecords, true},
                                           FullDiskCase{"replace", replaceRecords, true},
                                           FullDiskCase{"record_lock", lockRecords, false},
                                           FullDiskCase{"create", createTable, true},
                                           FullDiskCase{"copy", copyTable, true},
                                           FullDiskCase{"index_add", addIndex, true},
                                           FullDiskCase{"key_change", changeKey, true},
                                           FullDiskCase{"rename", renameTable, false},
                                           FullDiskCase{"delete", deleteTable, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mishaps
